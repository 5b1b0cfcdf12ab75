// The viewer on a picture decoded by rows from the program's start, shown while its lower rows
// are still coming: the decode is held part-way by its test gate (which lets it go on only once
// something waits for the rest), and the real window is driven offscreen. Whatever a person
// does, and a scroll past the rows there, waits for the rest first; a fault past the rows shown
// ends in the whole decode's picture; closing while rows still come is safe.

#include "support/deadline.h"
#include "viewer/frmview.h"

#include "controls/picturebox.h"
#include "picture/picture.h"
#include "picture/rowdecode.h"
#include "platform/scripteddesktop.h"
#include "support/fixtures.h"
#include "support/jpegfixtures.h"
#include "viewer/prefetch.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace tavrin;

namespace {

const QString kPattern = QStringLiteral("*.BMP;*.JPEG;*.JPG;*.PNG");

QRgb inverted(QRgb c)
{
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

// Colour changing with every row and column, so a row missing or out of place shows.
QImage tallPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, ((x + y) * 5) & 255));
    return image;
}

// Where two pictures first differ, or "" when they are the same.
QString difference(const QImage &got, const QImage &want)
{
    if (got.size() != want.size())
        return QStringLiteral("sizes differ");
    const QImage a = got.convertToFormat(QImage::Format_RGB32);
    const QImage b = want.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
    return QString();
}

} // namespace

class TestViewerRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void inputSettlesFirst_data();
    void inputSettlesFirst();
    void scrollingPastTheRowsSettles();
    void faultPastTheRowsShown();
    void closingWhileRowsCome_data();
    void closingWhileRowsCome();
    void qtsPoolStaysFreeWhileRowsAreHeld();

private:
    // A camera-like JPEG twice the screen's height and more, decoded by rows.
    QString writeTall(const QString &name);
    // The viewer opened on path as the browser opens the picture the program was started on,
    // its decode held by gate once the rows the viewer waits for are there.
    std::unique_ptr<frmView> openHeld(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    QSize m_size;
};

void TestViewerRows::initTestCase()
{
    static const QByteArray argv0 = QCoreApplication::applicationFilePath().toLocal8Bit();
    initPictureServices(argv0.constData());
    const QSize screen = QApplication::primaryScreen()->size();
    m_size = QSize(320, 2 * screen.height() + 300);
}

void TestViewerRows::init()
{
    installScriptedDesktop();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestViewerRows::cleanup()
{
    // Rows let go of are decoded, and their pictures freed, on the pool's workers.
    QVERIFY(Prefetch::waitForReleases(kDeadlineMs));
    m_dir.reset();
}

QString TestViewerRows::writeTall(const QString &name)
{
    const QByteArray bytes =
        fixtures::withCameraBlocks(fixtures::libjpegBytes(tallPicture(m_size), {}), 1);
    return fixtures::writeBytes(m_dir->filePath(name), bytes);
}

std::unique_ptr<frmView> TestViewerRows::openHeld(const QString &path)
{
    Prefetch::decodeFirst([path] { return path; });
    auto v = std::make_unique<frmView>();
    v->Form_Load(path, m_dir->path(), kPattern, frmView::Undecodable::StandIn);
    v->show();
    if (!QTest::qWaitForWindowExposed(v.get(), kDeadlineMs))
        qWarning("viewer not exposed");
    return v;
}

void TestViewerRows::inputSettlesFirst_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Negate clicked") << false;
    QTest::newRow("Negate pressed with the space bar") << true;
}

void TestViewerRows::inputSettlesFirst()
{
    // Negate reached while rows are still missing: the rest is decoded first, and the negative
    // covers the whole picture, its last rows included.
    QFETCH(bool, byKey);
    const QString path = writeTall(QStringLiteral("a.jpg"));
    const QImage whole = LoadPicture(path).image();
    RowDecode::TestGate gate(1);
    auto v = openHeld(path);
    QVERIFY(v->unsettledForTests());
    QVERIFY(gate.holding());
    if (byKey) {
        v->cmdNegate->setFocus();
        QTest::keyClick(v->cmdNegate, Qt::Key_Space);
    } else {
        QTest::mouseClick(v->cmdNegate, Qt::LeftButton);
    }
    QCOMPARE(v->cmdNegate->text(), QStringLiteral("&Original color"));
    QImage negative = whole.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < negative.height(); ++y)
        for (int x = 0; x < negative.width(); ++x)
            negative.setPixel(x, y, inverted(negative.pixel(x, y)));
    QCOMPARE(difference(v->picView->canvas(), negative), QString());
    QVERIFY(!v->unsettledForTests());
}

void TestViewerRows::scrollingPastTheRowsSettles()
{
    // A scroll within the rows there leaves the rest coming; one past them waits for it, and
    // what the window then shows at the bottom is the picture's own last rows.
    const QString path = writeTall(QStringLiteral("a.jpg"));
    const QImage whole = LoadPicture(path).image().convertToFormat(QImage::Format_RGB32);
    RowDecode::TestGate gate(1);
    auto v = openHeld(path);
    QVERIFY(v->unsettledForTests());
    QVERIFY(v->VS->isEnabled() && v->VS->maximum() > 0);
    v->VS->setValue(1);
    QVERIFY(v->unsettledForTests());
    QVERIFY(gate.holding());
    v->VS->setValue(v->VS->maximum());
    const QImage shown = v->picView->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int border = (v->picView->Width() - v->picView->ScaleWidth()) / 2;
    const int last = m_size.height() - 1;
    for (int x : {0, 1, 157, m_size.width() - 1})
        for (int y : {last, last - 1, last - 40})
            QCOMPARE(shown.pixel(x + border, y + border), whole.pixel(x, y));
    QCOMPARE(difference(v->picView->picture().image(), whole), QString());
    QVERIFY(!v->unsettledForTests());
}

void TestViewerRows::faultPastTheRowsShown()
{
    // The file's data ends well below the rows the viewer waits for (the end marker written
    // after it, so that the file looks whole): the rows shown first are right, and once
    // settled the window shows what decoding the file whole gives, decoded so.
    QByteArray bytes =
        fixtures::withCameraBlocks(fixtures::libjpegBytes(tallPicture(m_size), {}), 1);
    bytes.chop(bytes.size() / 8);
    bytes += QByteArray("\xFF\xD9", 2);
    const QString path = fixtures::writeBytes(m_dir->filePath(QStringLiteral("a.jpg")), bytes);
    QVERIFY(RowDecode::open(path)); // taken by rows: the fault is met only part-way
    const QImage whole = LoadPicture(path).image();
    RowDecode::TestGate gate(1);
    auto v = openHeld(path);
    QVERIFY(v->unsettledForTests());
    const QImage top = v->picView->picture().image().copy(0, 0, m_size.width(), 100);
    QCOMPARE(difference(top, whole.copy(0, 0, m_size.width(), 100)), QString());
    // libjpeg fills what is missing as Qt's reader does, so the pixels alone do not tell the
    // file decoded again from the picture left as its rows were: the picture shown is replaced.
    const qint64 partial = v->picView->picture().image().cacheKey();
    v->settlePicture();
    QVERIFY(!v->unsettledForTests());
    QVERIFY(v->picView->picture().image().cacheKey() != partial);
    QCOMPARE(v->picView->picture().size(), whole.size());
    QCOMPARE(difference(v->picView->picture().image(), whole), QString());
}

void TestViewerRows::closingWhileRowsCome_data()
{
    QTest::addColumn<bool>("released"); // the gate goes while the window closes, not after
    QTest::newRow("rows held past the close") << false;
    QTest::newRow("rows coming during the close") << true;
}

void TestViewerRows::closingWhileRowsCome()
{
    // The window lets go of the picture while its decode still writes rows into it; the decode
    // ends on its own, its memory freed then (the sanitizers watch the rest).
    QFETCH(bool, released);
    const QString path = writeTall(QStringLiteral("a.jpg"));
    auto gate = std::make_unique<RowDecode::TestGate>(1);
    auto v = openHeld(path);
    QVERIFY(v->unsettledForTests());
    QVERIFY(gate->holding());
    if (released)
        gate.reset();
    v->Form_Terminate();
    QVERIFY(!v->isVisible());
    v.reset();
    gate.reset();
    QVERIFY(Prefetch::waitForReleases(kDeadlineMs));
    QVERIFY(Prefetch::firstIsFinished());
}

void TestViewerRows::qtsPoolStaysFreeWhileRowsAreHeld()
{
    // Qt draws large pictures with the threads of its global pool, which a single core makes
    // one: the wait for rows still held must not take it, or a paint would wait for the decode.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
    const QString path = writeTall(QStringLiteral("a.jpg"));
    auto gate = std::make_unique<RowDecode::TestGate>(1);
    auto v = openHeld(path);
    QVERIFY(gate->holding());
    // Closed with its rows held: the decode is let go of, still running.
    v->Form_Terminate();
    v.reset();
    QVERIFY(gate->holding());
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    pool->start([ran] { *ran = true; });
    QVERIFY(pool->waitForDone(kDeadlineMs));
    QVERIFY(*ran);
    gate.reset();
    QVERIFY(Prefetch::waitForReleases(kDeadlineMs));
}

QTEST_MAIN(TestViewerRows)
#include "tst_viewer_rows.moc"
