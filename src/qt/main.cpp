// quorvalenton-qt: the node with its graphical interface.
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

// Qt's platform plug-ins, fonts and screens keep process-lifetime caches
// that the leak checker of a sanitizer build would report at exit; they are
// not the program's allocations.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Core.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:libQt5Network.so\n"
           "leak:libQt5DBus.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libqoffscreen.so\n"
           "leak:libqxcb.so\n"
           "leak:libxcb.so\n"
           "leak:libX11.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}

int main(int argc, char* argv[])
{
    return GuiMain(argc, argv);
}
