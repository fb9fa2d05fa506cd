// Where wallets live and which entries of that directory are wallets; the
// ordered wallet versions; the stored form of a descriptor wallet's output
// descriptor.
//
// Thread safety: stateless; the option store has its own lock.
#ifndef QRV_WALLET_WALLETUTIL_H_
#define QRV_WALLET_WALLETUTIL_H_

#include <fs.h>
#include <script/descriptor.h>
#include <serialize.h>

#include <memory>
#include <string>
#include <vector>

// A wallet's version: larger is newer.
enum WalletFeature : uint32_t {
    FEATURE_BASE = 10500,
    FEATURE_WALLETCRYPT = 40000,
    FEATURE_COMPRPUBKEY = 60000,
    FEATURE_HD = 130000,
    FEATURE_HD_SPLIT = 139900,
    FEATURE_NO_DEFAULT_KEY = 159900,
    FEATURE_PRE_SPLIT_KEYPOOL = 169900,
    FEATURE_ZODE = 210000,
    FEATURE_LATEST = FEATURE_ZODE,
};

// A wallet's option bits, stored whole in the "flags" record. Bits 0 to 31
// are options a wallet may carry unknown; a higher bit must be known.
enum WalletFlags : uint64_t {
    // Spending avoids outputs to destinations already used.
    WALLET_FLAG_AVOID_REUSE = (1ULL << 0),
    // The legacy key metadata carries key origins.
    WALLET_FLAG_KEY_ORIGIN_METADATA = (1ULL << 1),
    // The wallet holds no private keys (watch-only).
    WALLET_FLAG_DISABLE_PRIVATE_KEYS = (1ULL << 32),
    // Created without keys or seed; the key managers clear it when they
    // receive some.
    WALLET_FLAG_BLANK_WALLET = (1ULL << 33),
    // Keys come from output descriptors.
    WALLET_FLAG_DESCRIPTORS = (1ULL << 34),
};

bool IsFeatureSupported(int wallet_version, int feature_version);
// The newest feature not above `version`, or 0 below the oldest.
WalletFeature GetClosestWalletFeature(int version);

// The wallet directory: "-walletdir" when it names an existing directory
// (else the empty path); otherwise the network's data directory, or its
// "wallets" subdirectory when that exists.
fs::path GetWalletDir();

// The wallets in the wallet directory, relative to it, in walk order. The
// empty path is a Berkeley DB "wallet.dat" lying directly in the directory.
std::vector<fs::path> ListWalletDir();

// A descriptor wallet's output descriptor with its derivation range.
class WalletDescriptor
{
public:
    std::shared_ptr<Descriptor> descriptor;
    uint64_t creation_time = 0;
    int32_t range_start = 0; // first index with generated scripts
    int32_t range_end = 0;   // one past the last such index
    int32_t next_index = 0;  // the next index to hand out
    DescriptorCache cache;

    // Parses the stored text, checksum required; throws
    // std::ios_base::failure "Invalid descriptor: ..." on failure.
    void DeserializeDescriptor(const std::string& str);

    SERIALIZE_METHODS(WalletDescriptor, obj)
    {
        std::string descriptor_str;
        SER_WRITE(obj, descriptor_str = obj.descriptor->ToString());
        READWRITE(descriptor_str, obj.creation_time, obj.next_index, obj.range_start, obj.range_end);
        SER_READ(obj, obj.DeserializeDescriptor(descriptor_str));
    }

    WalletDescriptor() {}
    WalletDescriptor(std::shared_ptr<Descriptor> descriptor, uint64_t creation_time, int32_t range_start, int32_t range_end, int32_t next_index)
        : descriptor(std::move(descriptor)), creation_time(creation_time), range_start(range_start), range_end(range_end), next_index(next_index) {}
};

#endif // QRV_WALLET_WALLETUTIL_H_
