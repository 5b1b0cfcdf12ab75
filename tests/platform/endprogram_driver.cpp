// A small program for the test of ending the program: it installs the real desktop seam, runs
// a command's work loop that yields, and ends the program from deep inside nested loops. What
// it prints tells the test how far it got; nothing after "ending" may appear.

#include "platform/desktop.h"
#include "platform/qtdesktop.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

using namespace tavrin;

namespace {

class Window : public QWidget
{
protected:
    void closeEvent(QCloseEvent *event) override
    {
        std::printf("close handler ran\n");
        QWidget::closeEvent(event);
    }
};

struct Static
{
    ~Static() { std::printf("static destructor ran\n"); }
} g_static;

// Yields like a long command and ends the program after a few rounds.
void workThenEnd()
{
    for (int i = 0;; ++i) {
        DoEvents();
        if (i == 10) {
            // Not flushed: ending the program must not lose what was written before.
            std::printf("ending\n");
            // C++'s standard streams write through C's, so the same ending keeps them too.
            std::cout << "and the C++ stream's line\n";
            End();
            std::printf("after End\n");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installDesktop(std::make_unique<QtDesktop>());
    std::atexit([] { std::printf("atexit ran\n"); });
    const bool modal = argc > 1 && std::strcmp(argv[1], "modal") == 0;

    Window window;
    window.show();
    std::printf("started\n");

    QTimer::singleShot(0, &window, [&] {
        // The outer command: a loop that yields, with a nested event loop inside.
        for (int i = 0;; ++i) {
            DoEvents();
            if (i == 5) {
                if (modal) {
                    QDialog dialog(&window);
                    QTimer::singleShot(0, &dialog, workThenEnd);
                    dialog.exec();
                } else {
                    QEventLoop nested;
                    QTimer::singleShot(0, &nested, workThenEnd);
                    nested.exec();
                }
                std::printf("after the nested loop\n");
            }
        }
    });
    QTimer::singleShot(60000, &window, [] { std::printf("a later event ran\n"); });
    const int code = app.exec();
    std::printf("after exec\n");
    return code == 0 ? 3 : code;
}
