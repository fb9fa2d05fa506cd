// Fuzz target: the node window console's command lines. The input is one
// line as the user types it. Splitting must end in words or an error, never
// a crash; words quoted again split back to themselves; a line whose command
// carries a secret shows nothing but that command word; running a line on a node
// that echoes its parameters never throws.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <qt/rpcconsole.h>

#include <test/qt/fake_node.h>

#include <univalue.h>

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

//! Single-quotes a word so that it splits back unchanged.
std::string Quote(const std::string& word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> words;
    std::string error;
    const bool ok = RPCConsole::SplitCommandLine(line, words, error);
    if (ok != error.empty()) std::abort();
    if (!ok && !words.empty()) std::abort();
    if (ok) {
        std::string again;
        for (const std::string& word : words) again += (again.empty() ? "" : " ") + Quote(word);
        std::vector<std::string> words_again;
        if (!RPCConsole::SplitCommandLine(again, words_again, error) || words_again != words) std::abort();
    }

    static qt_test::FakeNode* const node = [] {
        auto* n = new qt_test::FakeNode();
        n->rpc_handler = [](const std::string& method, const UniValue& params, const std::string& uri) {
            return params;
        };
        // Commands whose arguments carry secrets, as the node's table marks them.
        n->rpc_secrets = {{"walletpassphrase", RPCSecrets::ARGUMENTS}, {"getdescriptorinfo", RPCSecrets::ARGUMENTS}};
        return n;
    }();

    // Of a sensitive line only the command word is shown: no blank, so no
    // argument.
    const QString typed = QString::fromStdString(line);
    if (RPCConsole::IsSensitiveCommandLine(*node, typed.toStdString())) {
        const QString shown = RPCConsole::MaskedCommandLine(*node, typed);
        if (!shown.endsWith(QStringLiteral("(…)"))) std::abort();
        for (QChar c : shown) {
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) std::abort();
        }
    }

    std::string result;
    (void)RPCConsole::ExecuteCommandLine(*node, result, line, RPCConsole::WalletURI(line));
    return 0;
}
