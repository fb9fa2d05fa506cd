// The commands that encrypt a wallet, unlock and lock it, change its
// passphrase, refill its key pool and set its HD seed.
//
// Passphrases go from the request straight into locked, wiped memory and
// reach no log line or reply.
#include <wallet/rpcwallet.h>

#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>

#include <boost/variant/get.hpp>
#include <univalue.h>

namespace {

// Longer unlock timeouts are cut to this (about three years).
constexpr int64_t MAX_SLEEP_TIME = 100000000;

// Whether the provider holds the key, in compressed or uncompressed form.
bool HaveKey(const SigningProvider& provider, const CKey& key)
{
    // The same secret gives two public keys, and a key ID is a hash of the serialized public key,
    // so the compressed and uncompressed forms have different IDs. Looking up just the given form
    // would miss a secret the provider stores under the other one.
    CKey other;
    // Same 32 secret bytes with the compression flag flipped: a compressed key is copied as
    // uncompressed and the other way round.
    other.Set(key.begin(), key.end(), !key.IsCompressed());
    // The caller must pass a valid key, since GetPubKey asserts on an invalid one; sethdseed
    // checks this before it calls. The copy is tested with IsValid here for the same reason.
    return provider.HaveKey(key.GetPubKey().GetID()) || (other.IsValid() && provider.HaveKey(other.GetPubKey().GetID()));
}

// Whether the wallet relies on extension-block keys of its current seed: a
// stealth address handed out (its scan secret comes from the seed) or a coin
// it owns (whose spend key is derived from it).
bool UsesSeedExtensionBlockKeys(const CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The scan stops at the first hit, and the address book goes first because it needs no lookup
    // of coins. A wallet that has no hit in either loop has to walk all its transactions before
    // the answer is false.
    for (const auto& [dest, entry] : wallet.m_address_book) {
        // The pointer form of boost::get returns null for another destination type instead of
        // throwing, so ordinary addresses are simply passed over.
        if (boost::get<StealthAddress>(&dest) != nullptr) return true;
    }
    // May be null, which the loop below allows for; the coin stored in a wallet transaction is
    // then still examined.
    const std::shared_ptr<ZODE::Wallet>& zode_wallet = wallet.GetMWWallet();
    for (const auto& [id, wtx] : wallet.mapWallet) {
        // A coin can be recorded with the wallet transaction itself, so this test needs neither
        // the transaction's outputs nor the extension-block wallet. Each pointer-like step is
        // checked before it is followed.
        if (wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin && wtx.zode_wtx_info->received_coin->IsMine()) {
            return true;
        }
        // Skips just the lookup by output ID. It stands after the test above so that a missing
        // extension-block wallet does not hide a coin recorded with the transaction.
        if (!zode_wallet) continue;
        for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) {
            mw::Coin coin;
            // IsMine is asked only after GetCoin has succeeded; otherwise it would judge the
            // default-constructed coin.
            if (zode_wallet->GetCoin(output_id, coin) && coin.IsMine()) return true;
        }
    }
    return false;
}

} // namespace

// Turns a request parameter into a passphrase for the three commands that take one. A value that
// is not a string throws from get_str. The result can be empty, so callers must refuse that
// themselves, as each of them does.
SecureString PassphraseFromValue(const UniValue& value)
{
    // Bound as a reference, because another std::string copy of the passphrase would sit in
    // ordinary memory that nobody wipes.
    const std::string& text = value.get_str();
    // The passphrase ends at the first NUL byte. Without one, find returns npos, which is larger
    // than any size, so min picks the whole length: "abcd" gives 4, "ab", NUL, "cd" gives 2, and a
    // leading NUL gives 0.
    const size_t length = std::min(text.find('\0'), text.size());
    // The limit applies to the length after the cut at NUL, and a passphrase of exactly
    // MAX_PASSPHRASE_BYTES is accepted.
    if (length > MAX_PASSPHRASE_BYTES) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           strprintf("passphrase can not be longer than %u bytes", MAX_PASSPHRASE_BYTES));
    }
    // Reserved first, so that even a short passphrase lands in locked memory
    // rather than in the string's own inline buffer.
    SecureString passphrase;
    passphrase.reserve(100);
    // Copies from pointer and length, so no temporary std::string with the passphrase is created
    // on the way.
    passphrase.assign(text.data(), length);
    return passphrase;
}

// Runs its state checks and the encryption under one hold of cs_wallet, so no other thread can
// encrypt the wallet between the check and the call. The state is checked before the passphrase is
// read, so a wallet in the wrong state is reported as such whatever the parameter holds.
RPCHelpMan encryptwallet()
{
    return RPCHelpMan{
        "encryptwallet",
        "\nEncrypts the wallet with 'passphrase'. This is for first time encryption.\n"
        "After this, any calls that interact with private keys such as sending or signing \n"
        "will require the passphrase to be set prior the making these calls.\n"
        "Use the walletpassphrase call for this, and then walletlock call.\n"
        "If the wallet is already encrypted, use the walletpassphrasechange call.\n",
        {
            {"passphrase", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The pass phrase to encrypt the wallet with. It must be at least 1 character, but should be long."},
        },
        RPCResult{RPCResult::Type::STR, "", "A string with further instructions"},
        RPCExamples{"\nEncrypt your wallet\n" + HelpExampleCli("encryptwallet", "\"my pass phrase\"") +
                    "\nNow set the passphrase to use the wallet, such as for signing or sending quorvalenton\n" +
                    HelpExampleCli("walletpassphrase", "\"my pass phrase\"") + "\nNow we can do something like sign\n" +
                    HelpExampleCli("signmessage", "\"address\" \"test message\"") +
                    "\nNow lock the wallet again by removing the passphrase\n" + HelpExampleCli("walletlock", "") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("encryptwallet", "\"my pass phrase\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer keeps the wallet alive for the whole call. It is declared before
            // the lock, so that on leaving, the lock is released first and the mutex still exists
            // at that point.
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            // Tested before the encryption state, so a wallet without private keys gets this
            // answer rather than one about being encrypted.
            if (pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw JSONRPCError(RPC_WALLET_ENCRYPTION_FAILED,
                                   "Error: wallet does not contain private keys, nothing to encrypt.");
            }
            if (pwallet->HasEncryptionKeys()) {
                throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                                   "Error: running with an encrypted wallet, but encryptwallet was called.");
            }
            const SecureString passphrase = PassphraseFromValue(request.params[0]);
            if (passphrase.empty()) throw JSONRPCError(RPC_INVALID_PARAMETER, "passphrase can not be empty");

            if (!pwallet->EncryptWallet(passphrase)) {
                throw JSONRPCError(RPC_WALLET_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");
            }
            return "wallet encrypted; The keypool has been flushed and a new HD seed was generated (if you are using "
                   "HD). You need to make a new backup.";
        }};
}

// Unlocks in two stages: under cs_wallet it checks the passphrase and records the relock time,
// then with cs_wallet released it schedules the timer that locks again. nRelockTime links the two:
// the timer acts only if the time it was created with is still the recorded one.
RPCHelpMan walletpassphrase()
{
    return RPCHelpMan{
        "walletpassphrase",
        "\nStores the wallet decryption key in memory for 'timeout' seconds.\n"
        "This is needed prior to performing transactions related to private keys such as sending quorvalenton\n"
        "\nNote:\n"
        "Issuing the walletpassphrase command while the wallet is already unlocked will set a new unlock\n"
        "time that overrides the old one.\n",
        {
            {"passphrase", RPCArg::Type::STR, RPCArg::Optional::NO, "The wallet passphrase"},
            {"timeout", RPCArg::Type::NUM, RPCArg::Optional::NO,
             "The time to keep the decryption key in seconds; capped at 100000000 (~3 years)."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{"\nUnlock the wallet for 60 seconds\n" + HelpExampleCli("walletpassphrase", "\"my pass phrase\" 60") +
                    "\nLock the wallet again (before 60 seconds)\n" + HelpExampleCli("walletlock", "") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("walletpassphrase", "\"my pass phrase\", 60")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Kept as a shared pointer because the timer's weak pointer is made from it further
            // down.
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            CWallet* const pwallet = wallet.get();

            // Two unlocks of one wallet never interleave their relock times
            // and timers: the timer that wins by name is always the one whose
            // time is in nRelockTime.
            LOCK(pwallet->m_unlock_mutex);
            // Declared outside the inner block because the timer needs both after cs_wallet has
            // been released. The timer's callback takes cs_wallet itself, so if rpcRunLater had to
            // wait for a running callback of the same name while this thread held the lock, the
            // two could deadlock.
            int64_t relock_time;
            int64_t timeout;
            {
                LOCK(pwallet->cs_wallet);
                if (!pwallet->HasEncryptionKeys()) {
                    throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                                       "Error: running with an unencrypted wallet, but walletpassphrase was called.");
                }
                const SecureString passphrase = PassphraseFromValue(request.params[0]);

                timeout = request.params[1].get_int64();
                // Zero is allowed: the relock time is then the current second and the timer is
                // scheduled without delay.
                if (timeout < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Timeout cannot be negative.");
                // A request for 200000000 seconds becomes 100000000. The cap also keeps the sum
                // with the current time below far from overflowing.
                timeout = std::min(timeout, MAX_SLEEP_TIME);

                if (passphrase.empty()) throw JSONRPCError(RPC_INVALID_PARAMETER, "passphrase can not be empty");
                // A wrong passphrase throws before nRelockTime is touched, so a timer left from an
                // earlier unlock stays in force.
                if (!pwallet->Unlock(passphrase)) {
                    throw JSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT,
                                       "Error: The wallet passphrase entered was incorrect.");
                }
                // Done while the wallet is known to be open, since making new keys in an encrypted
                // wallet needs the decryption key.
                pwallet->TopUpKeyPool();

                // The clock is read after the key pool has been filled, so a slow refill does not
                // shorten the time the user asked for.
                relock_time = GetTime() + timeout;
                pwallet->nRelockTime = relock_time;
            }

            // The timer holds no reference that would keep an unloaded wallet
            // alive; it locks only if no later unlock or lock came between.
            std::weak_ptr<CWallet> weak_wallet = wallet;
            // From here until the timer is in place, the wallet is open with nothing to close it,
            // hence the handler that locks it if scheduling throws.
            try {
                pwallet->chain().rpcRunLater(
                    strprintf("lockwallet(%s)", pwallet->GetName()),
                    [weak_wallet, relock_time] {
                        // An unloaded wallet gives a null pointer and the callback ends without
                        // doing anything. Otherwise the temporary shared pointer keeps the wallet
                        // alive until the callback is done.
                        if (std::shared_ptr<CWallet> shared_wallet = weak_wallet.lock()) {
                            LOCK(shared_wallet->cs_wallet);
                            // Unlocking at second 1000 for 60 records 1060; unlocking again at
                            // 1010 for 300 records 1310. If the first callback still ran, it would
                            // compare 1310 with its own 1060 and leave the wallet open. The
                            // comparison and the locking share one hold of cs_wallet, so no unlock
                            // can slip in between.
                            if (shared_wallet->nRelockTime != relock_time) return;
                            shared_wallet->Lock();
                            shared_wallet->nRelockTime = 0;
                        }
                    },
                    timeout);
            } catch (...) {
                // Without a relock the wallet would stay open for good: lock
                // it again before reporting the failure.
                LOCK(pwallet->cs_wallet);
                // The inner block has released cs_wallet, so it is taken afresh. This closes the
                // wallet even if it was already open from an earlier unlock.
                pwallet->Lock();
                pwallet->nRelockTime = 0;
                throw;
            }
            return NullUniValue;
        }};
}

// Asks that the wallet be encrypted, not that it be unlocked, since the old passphrase comes with
// the request. nRelockTime is left alone here, so a pending relock keeps its time.
RPCHelpMan walletpassphrasechange()
{
    return RPCHelpMan{
        "walletpassphrasechange",
        "\nChanges the wallet passphrase from 'oldpassphrase' to 'newpassphrase'.\n",
        {
            {"oldpassphrase", RPCArg::Type::STR, RPCArg::Optional::NO, "The current passphrase"},
            {"newpassphrase", RPCArg::Type::STR, RPCArg::Optional::NO, "The new passphrase"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("walletpassphrasechange", "\"old one\" \"new one\"") +
                    HelpExampleRpc("walletpassphrasechange", "\"old one\", \"new one\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            if (!pwallet->HasEncryptionKeys()) {
                throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                                   "Error: running with an unencrypted wallet, but walletpassphrasechange was called.");
            }
            const SecureString old_passphrase = PassphraseFromValue(request.params[0]);
            const SecureString new_passphrase = PassphraseFromValue(request.params[1]);
            // Both are read before either is judged, so an overlong new passphrase is reported
            // ahead of an empty old one.
            if (old_passphrase.empty() || new_passphrase.empty()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "passphrase can not be empty");
            }
            if (!pwallet->ChangeWalletPassphrase(old_passphrase, new_passphrase)) {
                throw JSONRPCError(RPC_WALLET_PASSPHRASE_INCORRECT, "Error: The wallet passphrase entered was incorrect.");
            }
            return NullUniValue;
        }};
}

// Closes the wallet at once. It takes cs_wallet but not m_unlock_mutex, so it can run between the
// two stages of walletpassphrase; the timer scheduled afterwards then finds 0 instead of its own
// time and does nothing. A wallet that is already locked is not treated as an error.
RPCHelpMan walletlock()
{
    return RPCHelpMan{
        "walletlock",
        "\nRemoves the wallet encryption key from memory, locking the wallet.\n"
        "After calling this method, you will need to call walletpassphrase again\n"
        "before being able to call any methods which require the wallet to be unlocked.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{"\nSet the passphrase for 2 minutes to perform a transaction\n" +
                    HelpExampleCli("walletpassphrase", "\"my pass phrase\" 120") + "\nPerform a send (requires passphrase set)\n" +
                    HelpExampleCli("sendtoaddress", "\"" + EXAMPLE_ADDRESS[0] + "\" 1.0") +
                    "\nClear the passphrase since we are done before 2 minutes is up\n" + HelpExampleCli("walletlock", "") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("walletlock", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LOCK(pwallet->cs_wallet);

            if (!pwallet->HasEncryptionKeys()) {
                throw JSONRPCError(RPC_WALLET_WRONG_ENC_STATE,
                                   "Error: running with an unencrypted wallet, but walletlock was called.");
            }
            // Locking and clearing the relock time happen under the same lock, so a timer callback
            // sees either both changes or neither.
            pwallet->Lock();
            // A pending relock finds another time here and does nothing.
            pwallet->nRelockTime = 0;
            return NullUniValue;
        }};
}

// Fills the pool to the requested size, or to the configured one when no size is given. The
// arguments are checked before the unlock test, so a bad size is reported even on a locked wallet.
RPCHelpMan keypoolrefill()
{
    return RPCHelpMan{
        "keypoolrefill",
        "\nFills the keypool." + HELP_REQUIRING_PASSPHRASE,
        {
            {"newsize", RPCArg::Type::NUM, "100", "The new keypool size"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("keypoolrefill", "") + HelpExampleRpc("keypoolrefill", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // The refusal is limited to legacy wallets; another kind with private keys disabled
            // goes on to the refill.
            if (pwallet->IsLegacy() && pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
            }
            LOCK(pwallet->cs_wallet);

            // 0: every key manager fills to its own configured size.
            unsigned int target = 0;
            if (!request.params[0].isNull()) {
                const int newsize = request.params[0].get_int();
                // Must come before the cast, which would turn -1 into 4294967295. An explicit 0
                // passes and means the same as leaving the parameter out.
                if (newsize < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.");
                target = static_cast<unsigned int>(newsize);
            }
            EnsureWalletIsUnlocked(pwallet.get());

            pwallet->TopUpKeyPool(target);
            // The refill reports no result of its own here, so success is judged by the size
            // afterwards. With target 0 the comparison of unsigned values cannot be true, so this
            // check has effect only for an explicit size.
            if (pwallet->GetKeyPoolSize() < target) throw JSONRPCError(RPC_WALLET_ERROR, "Error refreshing keypool.");
            return NullUniValue;
        }};
}

// Replaces the seed after a series of refusals, all of which come before the first change to the
// key manager. Then it gets a seed, generated or supplied, makes it the current one, and rebuilds
// the key pool if asked.
RPCHelpMan sethdseed()
{
    return RPCHelpMan{
        "sethdseed",
        "\nSet or generate a new HD wallet seed. Non-HD wallets will not be upgraded to being a HD wallet. Wallets "
        "that are already\n"
        "HD will have a new HD seed set so that new keys added to the keypool will be derived from this new seed.\n"
        "\nNote that you will need to MAKE A NEW BACKUP of your wallet after setting the HD wallet seed." +
            HELP_REQUIRING_PASSPHRASE,
        {
            {"newkeypool", RPCArg::Type::BOOL, "true",
             "Whether to flush old unused addresses, including change addresses, from the keypool and regenerate "
             "it.\n"
             "If true, the next address from getnewaddress and change address from getrawchangeaddress will be from "
             "this new seed.\n"
             "If false, addresses (including change addresses if the wallet already had HD Chain Split enabled) from "
             "the existing\n"
             "keypool will be used until it has been depleted."},
            {"seed", RPCArg::Type::STR, "random seed",
             "The WIF private key to use as the new HD seed.\n"
             "The seed value can be retrieved using the dumpwallet command. It is the private key marked hdseed=1"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("sethdseed", "") + HelpExampleCli("sethdseed", "false") +
                    HelpExampleCli("sethdseed", "true \"wifkey\"") + HelpExampleRpc("sethdseed", "true, \"wifkey\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            LegacyScriptPubKeyMan& spk_man = EnsureLegacyScriptPubKeyMan(*pwallet, true);

            if (pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Cannot set a HD seed to a wallet with private keys disabled");
            }

            // Both locks are held to the end, so the check for a known key, the new seed and the
            // new key pool form one step to other threads. UsesSeedExtensionBlockKeys also
            // requires cs_wallet.
            LOCK2(pwallet->cs_wallet, spk_man.cs_KeyStore);

            // Do not do anything to non-HD wallets
            if (!pwallet->CanSupportFeature(FEATURE_HD)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Cannot set an HD seed on a non-HD wallet. Use the upgradewallet "
                                                     "RPC in order to upgrade a non-HD wallet to HD");
            }
            EnsureWalletIsUnlocked(pwallet.get());

            // The extension-block scan secret comes from the seed: with a new
            // seed, payments to the old stealth, change and peg-in addresses
            // would go unseen and the spend keys of owned coins would be
            // derived wrongly.
            if (UsesSeedExtensionBlockKeys(*pwallet)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Cannot set a new HD seed while extension-block addresses of the "
                                                     "current seed are in use");
            }

            // Flushing is the default. The parameter is read before any seed is made, so a value
            // of the wrong type throws while the old seed is still in place.
            const bool flush_key_pool = request.params[0].isNull() || request.params[0].get_bool();

            CPubKey master_pub_key;
            if (request.params[1].isNull()) {
                // Both branches yield a public key, which is how SetHDSeed is told which seed to
                // use.
                master_pub_key = spk_man.GenerateNewSeed();
            } else {
                CKey key = DecodeSecret(request.params[1].get_str());
                // Has to come before HaveKey, which computes the public key and cannot do that for
                // an invalid secret.
                if (!key.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
                // Looks for both compression forms, so a known secret is not accepted again just
                // because it was given in its other encoding.
                if (HaveKey(spk_man, key)) {
                    throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                       "Already have this key (either as an HD seed or as a loose private key)");
                }
                master_pub_key = spk_man.DeriveNewSeed(key);
            }

            spk_man.SetHDSeed(master_pub_key);
            // Must follow SetHDSeed: the pool is filled from the seed current at that moment, so
            // the other order would fill it with keys of the old seed. Without the flush, keys
            // already in the pool are handed out first.
            if (flush_key_pool) spk_man.NewKeyPool();
            return NullUniValue;
        }};
}
