// The constant-time check of the curve layer's secret-taking calls.
//
// Each call runs twice: once on ordinary inputs, for the expected result,
// and once with its secret bytes marked undefined for valgrind's memcheck.
// Memcheck then reports every conditional jump and every memory address that
// depends on a secret ("Conditional jump or move depends on uninitialised
// value(s)", "Use of uninitialised value"). What a call reveals anyway (its
// verdict, the points it outputs) is declassified inside the library
// (zkp/ct.h), and the outputs here before they are compared.
//
// Started outside valgrind, the program runs itself under valgrind; where
// valgrind is not installed it prints why it skipped and exits with 77,
// which CTest counts as skipped (with CI=true, where the install script
// provides valgrind, it fails instead).
#include <zkp/bulletproof.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>
#include <zkp/scalar.h>
#include <zkp/schnorr.h>

#include <crypto/sha256.h>
#include <test/util/ci.h>

#include <valgrind/memcheck.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SKIP = 77;

void Secret(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

int g_failures = 0;

void Expect(bool cond, const char* what)
{
    if (!cond) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

// Secrets of a few shapes: small, high, and ordinary.
std::vector<std::vector<uint8_t>> SecretInputs()
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> k(32, 0);
    k[31] = 1;
    out.push_back(k);
    k.assign(32, 0xff);
    k[0] = 0x7f;
    out.push_back(k);
    for (size_t i = 0; i < 32; ++i) k[i] = uint8_t(0x35 * i + 0x11);
    out.push_back(k);
    return out;
}

void CheckKeys(const std::vector<uint8_t>& key, const std::vector<uint8_t>& tweak)
{
    uint8_t k[32], t[32];
    std::memcpy(k, key.data(), 32);
    std::memcpy(t, tweak.data(), 32);

    // seckey_verify and pubkey_create
    zkp::pubkey want, got;
    Expect(zkp::ec_pubkey_create(want, k), "ec_pubkey_create (reference)");
    Secret(k, 32);
    bool ok = zkp::ec_seckey_verify(k);
    ok &= zkp::ec_pubkey_create(got, k);
    Public(&got, sizeof(got));
    Public(&ok, sizeof(ok));
    uint8_t a33[33], b33[33];
    zkp::ec_pubkey_serialize(a33, want);
    zkp::ec_pubkey_serialize(b33, got);
    Expect(ok && std::memcmp(a33, b33, 33) == 0, "ec_pubkey_create");
    std::memcpy(k, key.data(), 32);

    // pubkey_tweak_mul: the tweak is secret, the key public.
    zkp::pubkey p1 = want, p2 = want;
    Expect(zkp::ec_pubkey_tweak_mul(p1, t), "ec_pubkey_tweak_mul (reference)");
    Secret(t, 32);
    ok = zkp::ec_pubkey_tweak_mul(p2, t);
    Public(&p2, sizeof(p2));
    Public(&ok, sizeof(ok));
    zkp::ec_pubkey_serialize(a33, p1);
    zkp::ec_pubkey_serialize(b33, p2);
    Expect(ok && std::memcmp(a33, b33, 33) == 0, "ec_pubkey_tweak_mul");
    std::memcpy(t, tweak.data(), 32);

    // Secret-key arithmetic: add, multiply, negate, inverse.
    using Op = bool (*)(uint8_t*, const uint8_t*);
    const Op ops[] = {
        [](uint8_t* a, const uint8_t* b) { return zkp::ec_privkey_tweak_add(a, b); },
        [](uint8_t* a, const uint8_t* b) { return zkp::ec_privkey_tweak_mul(a, b); },
        [](uint8_t* a, const uint8_t*) { return zkp::ec_privkey_negate(a); },
        [](uint8_t* a, const uint8_t*) { return zkp::ec_privkey_tweak_inv(a); },
    };
    const char* names[] = {"ec_privkey_tweak_add", "ec_privkey_tweak_mul", "ec_privkey_negate",
                           "ec_privkey_tweak_inv"};
    for (size_t i = 0; i < 4; ++i) {
        uint8_t want_k[32], got_k[32];
        std::memcpy(want_k, key.data(), 32);
        std::memcpy(got_k, key.data(), 32);
        const bool want_ok = ops[i](want_k, t);
        Secret(got_k, 32);
        Secret(t, 32);
        bool got_ok = ops[i](got_k, t);
        Public(got_k, 32);
        Public(&got_ok, sizeof(got_ok));
        Expect(want_ok && got_ok && std::memcmp(want_k, got_k, 32) == 0, names[i]);
        std::memcpy(t, tweak.data(), 32);
    }
}

void CheckPedersen(const std::vector<uint8_t>& blind, uint64_t value)
{
    uint8_t b[32];
    std::memcpy(b, blind.data(), 32);
    uint64_t v = value;

    zkp::pedersen_commitment want, got;
    Expect(zkp::pedersen_commit(want, b, v), "pedersen_commit (reference)");
    Secret(b, 32);
    Secret(&v, sizeof(v));
    bool ok = zkp::pedersen_commit(got, b, v);
    Public(&got, sizeof(got));
    Public(&ok, sizeof(ok));
    uint8_t a33[33], b33[33];
    zkp::pedersen_commitment_serialize(a33, want);
    zkp::pedersen_commitment_serialize(b33, got);
    Expect(ok && std::memcmp(a33, b33, 33) == 0, "pedersen_commit");

    // blind_switch
    std::memcpy(b, blind.data(), 32);
    v = value;
    uint8_t want_sw[32], got_sw[32];
    Expect(zkp::blind_switch(want_sw, b, v), "blind_switch (reference)");
    Secret(b, 32);
    Secret(&v, sizeof(v));
    ok = zkp::blind_switch(got_sw, b, v);
    Public(got_sw, 32);
    Public(&ok, sizeof(ok));
    Expect(ok && std::memcmp(want_sw, got_sw, 32) == 0, "blind_switch");

    // blind_sum of the blind and the switched blind, one of each sign.
    std::memcpy(b, blind.data(), 32);
    const uint8_t* list[2] = {b, want_sw};
    uint8_t want_sum[32], got_sum[32];
    Expect(zkp::pedersen_blind_sum(want_sum, list, 2, 1), "pedersen_blind_sum (reference)");
    uint8_t sw[32];
    std::memcpy(sw, want_sw, 32);
    list[1] = sw;
    Secret(b, 32);
    Secret(sw, 32);
    ok = zkp::pedersen_blind_sum(got_sum, list, 2, 1);
    Public(got_sum, 32);
    Public(&ok, sizeof(ok));
    Expect(ok && std::memcmp(want_sum, got_sum, 32) == 0, "pedersen_blind_sum");
}

void CheckSign(const std::vector<uint8_t>& key)
{
    uint8_t k[32], msg[32];
    std::memcpy(k, key.data(), 32);
    for (size_t i = 0; i < 32; ++i) msg[i] = uint8_t(i * 3);
    uint8_t want[64], got[64];
    Expect(zkp::schnorrsig_sign(want, nullptr, msg, k), "schnorrsig_sign (reference)");
    Secret(k, 32);
    int negated = 0;
    bool ok = zkp::schnorrsig_sign(got, &negated, msg, k);
    Public(got, 64);
    Public(&ok, sizeof(ok));
    Public(&negated, sizeof(negated));
    Expect(ok && std::memcmp(want, got, 64) == 0, "schnorrsig_sign");
}

void CheckProve(const zkp::bulletproof_generators& gens, const std::vector<uint8_t>& blind, uint64_t value)
{
    uint8_t b[32], nonce[32], priv[32], message[20];
    std::memcpy(b, blind.data(), 32);
    for (size_t i = 0; i < 32; ++i) {
        nonce[i] = uint8_t(0xa5 ^ (i * 7));
        priv[i] = uint8_t(0x3c + i);
    }
    for (size_t i = 0; i < 20; ++i) message[i] = uint8_t(i);
    uint64_t v = value;
    std::vector<uint8_t> want(zkp::BULLETPROOF_LEN), got(zkp::BULLETPROOF_LEN);
    size_t len = want.size();
    Expect(zkp::bulletproof_rangeproof_prove(gens, want.data(), &len, v, b, nonce, priv, nullptr, 0, message),
           "bulletproof_rangeproof_prove (reference)");
    Secret(b, 32);
    Secret(&v, sizeof(v));
    Secret(nonce, 32);
    Secret(priv, 32);
    Secret(message, 20);
    len = got.size();
    bool ok = zkp::bulletproof_rangeproof_prove(gens, got.data(), &len, v, b, nonce, priv, nullptr, 0, message);
    Public(got.data(), got.size());
    Public(&ok, sizeof(ok));
    Expect(ok && want == got, "bulletproof_rangeproof_prove");
}

int RunChecks()
{
    SHA256AutoDetect();
    const auto secrets = SecretInputs();
    for (size_t i = 0; i < secrets.size(); ++i) {
        CheckKeys(secrets[i], secrets[(i + 1) % secrets.size()]);
        CheckPedersen(secrets[i], i == 0 ? 0 : (uint64_t(1) << 63) + i);
        CheckSign(secrets[i]);
    }
    const auto gens = zkp::bulletproof_generators_create(256);
    CheckProve(*gens, secrets[2], 123456789);
    CheckProve(*gens, secrets[1], ~uint64_t(0));
    if (g_failures) return 1;
    std::printf("constant-time check: every call ran; valgrind reports any secret-dependent branch or address\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (RUNNING_ON_VALGRIND) return RunChecks();

    // Run under valgrind; memcheck's error exit code fails the test.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        std::perror("readlink /proc/self/exe");
        return 1;
    }
    self[n] = '\0';
    char* args[] = {const_cast<char*>("valgrind"), const_cast<char*>("--tool=memcheck"),
                    const_cast<char*>("--error-exitcode=1"), const_cast<char*>("--leak-check=no"),
                    const_cast<char*>("--track-origins=yes"), self, nullptr};
    (void)argc;
    (void)argv;
    std::fflush(stdout);
    execvp("valgrind", args);
    if (errno == ENOENT) {
        std::printf("%s: valgrind is not installed, so the constant-time check did not run "
                    "(install the Debian package valgrind)\n", test::InCI() ? "FAILED (CI=true)" : "SKIPPED");
        return test::InCI() ? 1 : SKIP;
    }
    std::perror("execvp valgrind");
    return 1;
}
