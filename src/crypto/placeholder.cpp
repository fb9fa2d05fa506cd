// Removed once the first hash lands.
namespace { [[maybe_unused]] int g_crypto_placeholder; }
