// A drag source for the end-to-end tests, standing in for a file manager: a window titled "Drag
// source" in which a press starts a drag of the URIs given on the command line, as
// text/uri-list, offered as a copy, a move or a link the way file managers offer files. When
// the drag ends it prints "dropped: copy" (or move, link, none) on standard output.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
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
        const Qt::DropAction action =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const char *name = action == Qt::CopyAction ? "copy"
            : action == Qt::MoveAction              ? "move"
            : action == Qt::LinkAction              ? "link"
                                                    : "none";
        std::printf("dropped: %s\n", name);
        std::fflush(stdout);
    }

private:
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
