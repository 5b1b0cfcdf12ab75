// A drag source for the end-to-end tests, standing in for a file manager: a window titled "Drag
// source" in which a press starts a drag of the URIs given on the command line, as
// text/uri-list, offered as a copy, a move or a link the way file managers offer files. When
// the drag ends it prints "dropped: copy" (or move, link, none) on standard output; before, it
// prints "dragging" once the drag has begun and "action: copy" (or ...) each time the window
// under the pointer answers with another action, so that a script can wait for each step.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget
{
public:
    explicit Source(QByteArray uriList)
        : m_uriList(std::move(uriList))
    {
        setWindowTitle(QStringLiteral("Drag source"));
        resize(200, 150);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), m_uriList);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            std::printf("action: %s\n", name(action));
            std::fflush(stdout);
        });
        // Runs inside the drag's own loop: the drag has begun.
        QTimer::singleShot(0, [] {
            std::printf("dragging\n");
            std::fflush(stdout);
        });
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("dropped: %s\n", name(action));
        std::fflush(stdout);
    }

private:
    static const char *name(Qt::DropAction action)
    {
        return action == Qt::CopyAction ? "copy"
            : action == Qt::MoveAction  ? "move"
            : action == Qt::LinkAction  ? "link"
                                        : "none";
    }

    QByteArray m_uriList;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QByteArray list;
    for (int i = 1; i < argc; ++i)
        list += QByteArray(argv[i]) + "\r\n";
    Source source(list);
    source.show();
    return app.exec();
}
