// Holds text on the X clipboard for the accessibility test, as another
// program a user copies from would: it puts the file's text there, says
// "ready" and keeps the clipboard until it is ended.
//   clipboard_owner <file>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(file.readAll()));
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
