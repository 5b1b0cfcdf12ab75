// The graphical option button: one selected per parent, selection kept on a second click,
// Value cleared by the program, the arrow keys moving the selection, the order of its mouse
// signals, and its face drawn with the picture centred.

#include "controls/optionbutton.h"
#include "picture/picture.h"
#include "support/deadline.h"
#include "support/paintwait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include <memory>
#include <vector>

using namespace tavrin;
using namespace Qt::StringLiterals;

namespace {

using fixtures::paintedAgain;

Picture solid(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return Picture(image);
}

// A group of option buttons in a row on one parent window.
struct Group
{
    explicit Group(int count)
    {
        window = std::make_unique<QWidget>();
        window->resize(60 * count + 10, 70);
        for (int i = 0; i < count; ++i) {
            auto *b = new OptionButton(window.get());
            b->setGeometry(5 + 60 * i, 5, 56, 56);
            b->setAccessibleName(u"option %1"_s.arg(i));
            buttons.push_back(b);
        }
    }
    void show()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), kDeadlineMs));
    }
    QList<bool> values() const
    {
        QList<bool> out;
        for (OptionButton *b : buttons)
            out.append(b->value());
        return out;
    }
    std::unique_ptr<QWidget> window;
    std::vector<OptionButton *> buttons;
};

} // namespace

class tst_OptionButton : public QObject
{
    Q_OBJECT

private slots:
    void clickSelectsOnlyOne();
    void clickOnSelectedKeepsIt();
    void setValue();
    void groupsAreParents();
    void arrowKeys_data();
    void arrowKeys();
    void spaceSelects();
    void groupIsOneTabStop();
    void mouseSignalOrder();
    void rightButtonPressDoesNotSelect();
    void arrayTellsTheIndex_data();
    void arrayTellsTheIndex();
    void paintsPictureCentred();
    void faceAsTheStyleDrawsIt_data();
    void faceAsTheStyleDrawsIt();
    void manyButtons();
    void shownButtonReachesTheScreen_data();
    void shownButtonReachesTheScreen();
};

void tst_OptionButton::clickSelectsOnlyOne()
{
    // A click selects the button and clears the others of its parent.
    Group g(3);
    g.show();
    QTest::mouseClick(g.buttons[1], Qt::LeftButton);
    QCOMPARE(g.values(), (QList<bool> {false, true, false}));
    QTest::mouseClick(g.buttons[2], Qt::LeftButton);
    QCOMPARE(g.values(), (QList<bool> {false, false, true}));
    QTest::mouseClick(g.buttons[0], Qt::LeftButton);
    QCOMPARE(g.values(), (QList<bool> {true, false, false}));
    QVERIFY(!g.buttons[0]->autoExclusive());
}

void tst_OptionButton::clickOnSelectedKeepsIt()
{
    // A click on the selected button keeps it selected and is still a click.
    Group g(2);
    g.show();
    QTest::mouseClick(g.buttons[0], Qt::LeftButton);
    QSignalSpy clicked(g.buttons[0], &QAbstractButton::clicked);
    QSignalSpy toggled(g.buttons[0], &QAbstractButton::toggled);
    QTest::mouseClick(g.buttons[0], Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(toggled.count(), 0);
    QCOMPARE(g.values(), (QList<bool> {true, false}));
}

void tst_OptionButton::setValue()
{
    // Value set by the program: true selects and clears the others, false clears this one
    // and leaves the group with none selected.
    Group g(3);
    g.buttons[0]->setValue(true);
    g.buttons[2]->setValue(true);
    QCOMPARE(g.values(), (QList<bool> {false, false, true}));
    g.buttons[2]->setValue(false);
    QCOMPARE(g.values(), (QList<bool> {false, false, false}));
    g.buttons[1]->setValue(false);
    QCOMPARE(g.values(), (QList<bool> {false, false, false}));
}

void tst_OptionButton::groupsAreParents()
{
    // Buttons of different parents do not clear each other.
    Group a(2), b(2);
    a.buttons[0]->setValue(true);
    b.buttons[1]->setValue(true);
    QCOMPARE(a.values(), (QList<bool> {true, false}));
    QCOMPARE(b.values(), (QList<bool> {false, true}));
}

void tst_OptionButton::arrowKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("hidden"); // -1 none
    QTest::addColumn<int>("expected");
    QTest::newRow("right goes to the next") << 1 << int(Qt::Key_Right) << -1 << 2;
    QTest::newRow("down goes to the next") << 1 << int(Qt::Key_Down) << -1 << 2;
    QTest::newRow("left goes to the previous") << 1 << int(Qt::Key_Left) << -1 << 0;
    QTest::newRow("up goes to the previous") << 1 << int(Qt::Key_Up) << -1 << 0;
    QTest::newRow("right at the last stays") << 3 << int(Qt::Key_Right) << -1 << 3;
    QTest::newRow("left at the first stays") << 0 << int(Qt::Key_Left) << -1 << 0;
    QTest::newRow("a hidden button is passed over") << 1 << int(Qt::Key_Right) << 2 << 3;
    QTest::newRow("a hidden button is passed over backwards") << 3 << int(Qt::Key_Up) << 2 << 1;
}

void tst_OptionButton::arrowKeys()
{
    // The arrow keys move the focus to the neighbouring button in creation order and select
    // it with a click, as an option group does.
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, hidden);
    QFETCH(int, expected);
    Group g(4);
    if (hidden >= 0)
        g.buttons[size_t(hidden)]->hide();
    // The stacking order is not the creation order.
    g.buttons[0]->raise();
    g.show();
    OptionButton *first = g.buttons[size_t(start)];
    QTest::mouseClick(first, Qt::LeftButton);
    first->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(first->hasFocus(), kDeadlineMs);
    QSignalSpy clicked(g.buttons[size_t(expected)], &QAbstractButton::clicked);
    QTest::keyClick(first, Qt::Key(key));
    QList<bool> want(4, false);
    want[expected] = true;
    QCOMPARE(g.values(), want);
    QVERIFY(g.buttons[size_t(expected)]->hasFocus());
    QCOMPARE(clicked.count(), expected == start ? 0 : 1);
}

void tst_OptionButton::spaceSelects()
{
    // Space on the focused button selects it.
    Group g(2);
    g.show();
    g.buttons[0]->setValue(true);
    g.buttons[1]->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(g.buttons[1]->hasFocus(), kDeadlineMs);
    QSignalSpy clicked(g.buttons[1], &QAbstractButton::clicked);
    QTest::keyClick(g.buttons[1], Qt::Key_Space);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(g.values(), (QList<bool> {false, true}));
}

void tst_OptionButton::groupIsOneTabStop()
{
    // Tab enters the group at its selected button (the first one before any selection) and
    // leaves it with the next press, however many buttons the group holds; removing that
    // button hands the stop to another one.
    QWidget window;
    auto *before = new QLineEdit(&window);
    before->setObjectName(u"before"_s);
    auto *group = new QWidget(&window);
    group->setGeometry(0, 30, 400, 70);
    std::vector<OptionButton *> buttons;
    for (int i = 0; i < 4; ++i) {
        auto *b = new OptionButton(group);
        b->setGeometry(5 + 60 * i, 5, 56, 56);
        buttons.push_back(b);
    }
    auto *after = new QLineEdit(&window);
    after->setObjectName(u"after"_s);
    after->move(0, 110);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));

    auto tabFrom = [](QWidget *from) {
        from->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(from->hasFocus(), kDeadlineMs);
        QTest::keyClick(from, Qt::Key_Tab);
    };
    tabFrom(before);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), buttons[0], kDeadlineMs);
    QTest::keyClick(buttons[0], Qt::Key_Tab);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), after, kDeadlineMs);

    buttons[2]->click();
    tabFrom(before);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), buttons[2], kDeadlineMs);
    QTest::keyClick(buttons[2], Qt::Key_Tab);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), after, kDeadlineMs);

    // Cleared selection keeps the stop where it was; the arrow keys still walk every button.
    buttons[2]->setValue(false);
    tabFrom(before);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), buttons[2], kDeadlineMs);
    QTest::keyClick(buttons[2], Qt::Key_Right);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), buttons[3], kDeadlineMs);

    delete buttons[3];
    buttons.pop_back();
    tabFrom(before);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), buttons[0], kDeadlineMs);
}

void tst_OptionButton::mouseSignalOrder()
{
    // Every press reports mouseDown first, then the click; a double-click adds doubleClicked
    // and no second click.
    Group g(1);
    g.show();
    OptionButton *b = g.buttons[0];
    QStringList log;
    connect(b, &OptionButton::mouseDown, b, [&](Qt::MouseButton button, const QPoint &pos) {
        log.append(u"down %1 %2"_s.arg(int(button)).arg(pos == b->mapToGlobal(QPoint(10, 12))));
    });
    connect(b, &QAbstractButton::clicked, b, [&] { log.append(u"click"_s); });
    connect(b, &OptionButton::doubleClicked, b, [&] { log.append(u"double"_s); });
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 12));
    QCOMPARE(log, (QStringList {u"down 1 1"_s, u"click"_s}));
    log.clear();
    // A double-click: press, release, then the second press arrives as the double-click.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 12));
    QTest::mouseDClick(b, Qt::LeftButton, {}, QPoint(10, 12));
    QCOMPARE(log, (QStringList {u"down 1 1"_s, u"click"_s, u"down 1 1"_s, u"double"_s}));
    QVERIFY(b->value());
}

void tst_OptionButton::rightButtonPressDoesNotSelect()
{
    // A right-button press reports mouseDown (for a context menu) but is not a click.
    Group g(2);
    g.show();
    g.buttons[0]->setValue(true);
    QSignalSpy down(g.buttons[1], &OptionButton::mouseDown);
    QSignalSpy clicked(g.buttons[1], &QAbstractButton::clicked);
    QTest::mouseClick(g.buttons[1], Qt::RightButton);
    QCOMPARE(down.count(), 1);
    QCOMPARE(down.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(g.values(), (QList<bool> {true, false}));
}

void tst_OptionButton::arrayTellsTheIndex_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a click with the mouse") << u"mouse click"_s;
    QTest::newRow("a click by the program") << u"click()"_s;
    QTest::newRow("the space key") << u"space"_s;
    QTest::newRow("a double-click") << u"double-click"_s;
    QTest::newRow("a right-button press") << u"right press"_s;
}

void tst_OptionButton::arrayTellsTheIndex()
{
    // The events of a button of a control array reach the array once each, in the order the
    // button's own signals come, with the index the button joined at; moved to another index
    // it tells the new one; a button whose signals are blocked, or that left the array, tells
    // the array nothing, while its own signals still come when not blocked.
    QFETCH(QString, how);
    Group g(3);
    g.show();
    OptionArray array;
    for (int i = 0; i < 3; ++i)
        g.buttons[size_t(i)]->setArray(&array, 10 + i);
    QStringList log;
    connect(&array, &OptionArray::clicked, &array,
            [&](int i) { log.append(u"click %1"_s.arg(i)); });
    connect(&array, &OptionArray::doubleClicked, &array,
            [&](int i) { log.append(u"double %1"_s.arg(i)); });
    connect(&array, &OptionArray::mouseDown, &array,
            [&](int i, Qt::MouseButton button, const QPoint &pos) {
                log.append(u"down %1 %2 %3"_s.arg(i)
                               .arg(int(button))
                               .arg(pos == g.buttons[1]->mapToGlobal(QPoint(10, 12))));
            });
    int own = 0;
    connect(g.buttons[1], &QAbstractButton::clicked, &array, [&] { ++own; });
    connect(g.buttons[1], &OptionButton::doubleClicked, &array, [&] { ++own; });
    connect(g.buttons[1], &OptionButton::mouseDown, &array, [&] { ++own; });

    auto act = [&](OptionButton *b) {
        if (how == u"mouse click"_s) {
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(10, 12));
        } else if (how == u"click()"_s) {
            b->click();
        } else if (how == u"space"_s) {
            b->setFocus();
            QTest::keyClick(b, Qt::Key_Space);
        } else if (how == u"double-click"_s) {
            QTest::mouseDClick(b, Qt::LeftButton, {}, QPoint(10, 12));
        } else {
            QTest::mouseClick(b, Qt::RightButton, {}, QPoint(10, 12));
        }
    };
    const QHash<QString, QStringList> expected {
        {u"mouse click"_s, {u"down %1 1 1"_s, u"click %1"_s}},
        {u"click()"_s, {u"click %1"_s}},
        {u"space"_s, {u"click %1"_s}},
        {u"double-click"_s, {u"down %1 1 1"_s, u"double %1"_s}},
        {u"right press"_s, {u"down %1 2 1"_s}},
    };
    auto want = [&](int index) {
        QStringList out;
        for (const QString &line : expected.value(how))
            out.append(line.arg(index));
        return out;
    };

    act(g.buttons[1]);
    QCOMPARE(log, want(11));
    const int ownPerAct = own;
    QVERIFY(ownPerAct > 0);

    log.clear();
    g.buttons[1]->setArray(&array, 4);
    QCOMPARE(g.buttons[1]->index(), 4);
    act(g.buttons[1]);
    QCOMPARE(log, want(4));
    QCOMPARE(own, 2 * ownPerAct);

    log.clear();
    g.buttons[1]->blockSignals(true);
    act(g.buttons[1]);
    g.buttons[1]->blockSignals(false);
    QCOMPARE(log, QStringList());
    QCOMPARE(own, 2 * ownPerAct);

    log.clear();
    g.buttons[1]->setArray(nullptr, 0);
    QCOMPARE(g.buttons[1]->array(), nullptr);
    QCOMPARE(g.buttons[1]->index(), -1);
    act(g.buttons[1]);
    QCOMPARE(log, QStringList());
    QCOMPARE(own, 3 * ownPerAct);

    // Joined again, once: each event is told once, not once per joining.
    log.clear();
    g.buttons[1]->setArray(&array, 7);
    g.buttons[1]->setArray(&array, 7);
    act(g.buttons[1]);
    QCOMPARE(log, want(7));

    // An array that goes leaves its buttons out of any array; joined to another they tell it
    // each event once.
    log.clear();
    {
        OptionArray gone;
        g.buttons[1]->setArray(&gone, 5);
    }
    QCOMPARE(g.buttons[1]->array(), nullptr);
    act(g.buttons[1]);
    QCOMPARE(log, QStringList());
    g.buttons[1]->setArray(&array, 8);
    act(g.buttons[1]);
    QCOMPARE(log, want(8));
}

void tst_OptionButton::paintsPictureCentred()
{
    // The picture is drawn at its size in the middle of the face, selected or not; a face
    // without a picture shows none of it.
    Group g(1);
    OptionButton *b = g.buttons[0];
    b->setGeometry(0, 0, 70, 70);
    b->setPicture(solid(QSize(20, 10), Qt::red));
    QCOMPARE(b->picture().size(), QSize(20, 10));
    g.show();
    for (bool selected : {false, true}) {
        b->setValue(selected);
        const QImage shot = b->grab().toImage();
        QCOMPARE(shot.size(), QSize(70, 70));
        QCOMPARE(shot.pixelColor(25, 30), QColor(Qt::red)); // top-left of the picture
        QCOMPARE(shot.pixelColor(44, 39), QColor(Qt::red)); // bottom-right
        QVERIFY(shot.pixelColor(24, 30) != QColor(Qt::red));
        QVERIFY(shot.pixelColor(45, 39) != QColor(Qt::red));
        QVERIFY(shot.pixelColor(30, 29) != QColor(Qt::red));
        QVERIFY(shot.pixelColor(30, 40) != QColor(Qt::red));
    }
    // The face looks different when selected (pressed in).
    b->setValue(false);
    const QImage up = b->grab().toImage();
    b->setValue(true);
    const QImage down = b->grab().toImage();
    QVERIFY(up != down);

    b->setPicture(Picture());
    QVERIFY(b->picture().isNull());
    QVERIFY(b->grab().toImage().pixelColor(35, 35) != QColor(Qt::red));
}

void tst_OptionButton::faceAsTheStyleDrawsIt_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("face");

    QTest::newRow("raised") << false << true << QSize(81, 89) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("selected") << true << true << QSize(81, 89) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("disabled") << false << false << QSize(81, 89) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("other size") << false << true << QSize(120, 60) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("other colour") << false << true << QSize(81, 89) << QColor(0x30, 0x60, 0xE0);
    QTest::newRow("selected, other colour")
        << true << true << QSize(81, 89) << QColor(0x30, 0x60, 0xE0);
}

void tst_OptionButton::faceAsTheStyleDrawsIt()
{
    // The face is the style's own, pixel for pixel, whatever face was drawn before it: a face
    // kept from an earlier paint must never stand in for one of another state, size or colour.
    QFETCH(bool, selected);
    QFETCH(bool, enabled);
    QFETCH(QSize, size);
    QFETCH(QColor, face);

    Group g(2);
    OptionButton *b = g.buttons[0];
    // A grid of these buttons painted first in the usual colours, the usual size, unselected.
    for (OptionButton *other : g.buttons)
        other->setGeometry(other->x(), other->y(), 81, 89);
    g.show();
    const QColor background(0x00, 0x80, 0x80);
    auto shot = [&](OptionButton *button) {
        QImage img(button->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(background);
        button->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    };
    for (OptionButton *other : g.buttons)
        shot(other);

    QPalette pal = b->palette();
    pal.setColor(QPalette::Button, face);
    b->setPalette(pal);
    b->resize(size);
    b->setEnabled(enabled);
    b->setValue(selected);
    const QImage painted = shot(b);

    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(background);
    {
        QPainter painter(&expected);
        QStyleOptionButton option;
        option.initFrom(b);
        option.features = QStyleOptionButton::None;
        option.state |= selected ? QStyle::State_Sunken | QStyle::State_On : QStyle::State_Raised;
        b->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, b);
    }
    QCOMPARE(painted, expected);
    // And a second paint, from whatever the first one kept, is the same.
    QCOMPARE(shot(b), expected);
}

void tst_OptionButton::manyButtons()
{
    // Thousands of buttons in one group keep the group's rule.
    QWidget parent;
    std::vector<OptionButton *> buttons;
    const Picture picture = solid(QSize(68, 68), Qt::blue);
    for (int i = 0; i < 3000; ++i) {
        auto *b = new OptionButton(&parent);
        b->setPicture(picture);
        buttons.push_back(b);
    }
    buttons[10]->setValue(true);
    buttons[2999]->click();
    int selected = 0;
    for (OptionButton *b : buttons)
        selected += b->value() ? 1 : 0;
    QCOMPARE(selected, 1);
    QVERIFY(buttons[2999]->value());
}

void tst_OptionButton::shownButtonReachesTheScreen_data()
{
    QTest::addColumn<int>("top"); // of the button on the surface that is scrolled
    QTest::addColumn<int>("scroll"); // how far the surface is then moved up
    QTest::newRow("shown in view") << 10 << 0;
    QTest::newRow("shown out of view, then scrolled to") << 150 << 120;
}

void tst_OptionButton::shownButtonReachesTheScreen()
{
    // A button shown on a scrolled surface is on the screen as soon as it is in view, whether
    // it was in view when shown or brought into view after.
    QFETCH(int, top);
    QFETCH(int, scroll);
    QWidget window;
    window.resize(200, 100);
    auto *surface = new QWidget(&window);
    surface->setGeometry(0, 0, 200, 300);
    auto *b = new OptionButton(surface);
    b->setGeometry(10, top, 60, 60);
    b->setPicture(solid(QSize(40, 40), Qt::red));
    b->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QVERIFY(paintedAgain(window));
    auto redOnScreen = [&] {
        const QPoint at = b->mapTo(&window, b->rect().center());
        const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
        return shot.pixelColor(at) == QColor(Qt::red);
    };
    QVERIFY(!redOnScreen());
    b->show();
    if (scroll > 0) {
        // Shown out of view and painted so, then brought into view.
        QVERIFY(paintedAgain(window));
        surface->move(0, -scroll);
    }
    QTRY_VERIFY_WITH_TIMEOUT(redOnScreen(), kDeadlineMs);
}

QTEST_MAIN(tst_OptionButton)
#include "tst_optionbutton.moc"
