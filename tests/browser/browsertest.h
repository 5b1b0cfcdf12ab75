#pragma once

// Shared by the browser's tests: screens of known sizes, the window opened on one of them, and
// folders of generated pictures.

#include "browser/frmthumb.h"
#include "controls/optionbutton.h"
#include "picture/picture.h"
#include "platform/scripteddesktop.h"
#include "support/deadline.h"
#include "support/fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>

#include <memory>

namespace tavrin::browsertest {

// Three offscreen screens side by side, named by their size, so one test run can open the
// browser on each: the minimum window size and the centring depend on the screen.
inline void useTestScreens()
{
    static QTemporaryFile config(QDir::tempPath() + QStringLiteral("/tpv-screens-XXXXXX.json"));
    if (!config.open())
        qFatal("cannot write the screen configuration");
    config.write(R"({"screens": [
        {"name": "1024x768", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},
        {"name": "800x600", "x": 1024, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
        {"name": "640x480", "x": 1824, "y": 0, "width": 640, "height": 480, "logicalDpi": 96}
    ]})");
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
}

inline QScreen *screenNamed(const QString &name)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        if (s->name() == name)
            return s;
    }
    qFatal("no test screen %s", qPrintable(name));
    return nullptr;
}

// The window's client area (its central widget) made exactly this size.
inline void setClientSize(frmThumb &w, QSize client)
{
    const QSize now = w.centralWidget()->size();
    w.resize(w.size() + (client - now));
}

inline QSize frameMargins(const frmThumb &w)
{
    return w.frameGeometry().size() - w.size();
}

// The window's outer (frame) size made this size.
inline void setOuterSize(frmThumb &w, QSize outer)
{
    w.resize(outer - frameMargins(w));
}

template<typename Window = frmThumb>
std::unique_ptr<Window> openBrowser(const QString &screen = QStringLiteral("800x600"))
{
    auto w = std::make_unique<Window>(screenNamed(screen));
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get(), kDeadlineMs))
        qFatal("the browser window was not exposed");
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get(), kDeadlineMs))
        qFatal("the browser window did not become active");
    return w;
}

// count solid pictures of the given size named p0000.png, p0001.png, ... in folder.
inline QStringList writePictures(const QString &folder, int count, QSize size = QSize(8, 6),
                                 const QColor &color = QColor(200, 40, 60))
{
    QDir().mkpath(folder);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("p%1.png").arg(i, 4, 10, QLatin1Char('0'));
        fixtures::writePicture(folder + QLatin1Char('/') + name, size, color);
        names.append(name);
    }
    return names;
}

inline QAction *toolButton(const frmThumb &w, const QString &key)
{
    const QList<QAction *> actions = w.toolIcon()->actions();
    for (QAction *a : actions) {
        if (a->data().toString() == key)
            return a;
    }
    return nullptr;
}

inline QAction *action(const frmThumb &w, const char *name)
{
    return w.findChild<QAction *>(QString::fromLatin1(name));
}

inline int boxesWithText(const ScriptedDesktop &d, const QString &text)
{
    int n = 0;
    for (const ScriptedDesktop::Box &b : d.boxes) {
        if (b.text == text)
            ++n;
    }
    return n;
}

// Scripts the picker's answer and runs the Browse command to its end.
inline void browseFolder(frmThumb &w, ScriptedDesktop &d, const QString &folder)
{
    d.folders.enqueue(folder);
    w.mnuOpen_Click();
}

// Acts on every modal window that appears (a viewer or an About box) while it lives: by default
// closes it. Polls every 10 ms, at most 1000 times.
class ModalWatcher : public QObject
{
public:
    explicit ModalWatcher(std::function<void(QWidget *)> act = {})
        : m_act(std::move(act))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (++m_ticks > 1000) {
                m_timer.stop();
                return;
            }
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == m_last)
                return;
            m_last = modal;
            shown.append(QString::fromLatin1(modal->metaObject()->className()));
            if (m_act)
                m_act(modal);
            else
                QMetaObject::invokeMethod(modal, "reject");
        });
        m_timer.start(10);
    }
    QStringList shown; // class names, in order

private:
    std::function<void(QWidget *)> m_act;
    QTimer m_timer;
    QWidget *m_last = nullptr;
    int m_ticks = 0;
};

// Records the sizes a widget is given, each as it happens.
class ResizeRecorder : public QObject
{
public:
    explicit ResizeRecorder(QWidget *watched)
        : QObject(watched)
    {
        watched->installEventFilter(this);
    }
    QList<QSize> sizes;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes.append(static_cast<QResizeEvent *>(event)->size());
        return false;
    }
};

} // namespace tavrin::browsertest

// A QtTest main that opens the application on the test screens.
#define TPV_BROWSER_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        tavrin::browsertest::useTestScreens();                                                     \
        QApplication app(argc, argv);                                                              \
        tavrin::initPictureServices(argv[0]);                                                      \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
