// quorvalenton-qt: the node with its graphical interface.
#include <qt/qt_leak_suppressions.h>
#include <qt/valtrin.h>
#include <util/url.h>

#include <QCoreApplication>

#include <functional>
#include <string>

// The wallet's RPC reads the wallet name of "/wallet/<name>" through this
// decoder; without one every such request would reach the only wallet.
UrlDecodeFn* const URL_DECODE = urlDecode;

// The node's user-facing texts are looked up in the program's catalogues.
extern const std::function<std::string(const char*)> G_TRANSLATION_FUN = [](const char* psz) {
    return QCoreApplication::translate("valtrin-core", psz).toStdString();
};

int main(int argc, char* argv[])
{
    return GuiMain(argc, argv);
}
