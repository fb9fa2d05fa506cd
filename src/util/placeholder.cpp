// Removed once the first utility lands.
namespace { [[maybe_unused]] int g_util_placeholder; }
