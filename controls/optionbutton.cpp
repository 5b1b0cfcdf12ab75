#include "optionbutton.h"

#include "picture/screencolours.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

namespace tavrin {

namespace {

quint64 g_nextOrder = 0;

// The tab target of each group, by the group's widget. Looked up for every button made: a
// property of the group's own would be searched for by name among its widget's properties.
// Only the user-interface thread makes buttons. Never destroyed, so that a button that goes
// during the process's exit still finds it.
QHash<const QWidget *, QPointer<OptionButton>> &tabTargets()
{
    static auto *targets = new QHash<const QWidget *, QPointer<OptionButton>>;
    return *targets;
}

OptionButton *tabTarget(const QWidget *group)
{
    if (!group)
        return nullptr;
    const auto it = tabTargets().constFind(group);
    return it == tabTargets().constEnd() ? nullptr : it->data();
}

// What assistive technology is told: a radio button (one of an option group), checked when it
// is the selected one, pressed by its default action. Qt's own button interface would call a
// checkable button that is not auto-exclusive a check box.
class AccessibleOptionButton : public QAccessibleWidget
{
public:
    explicit AccessibleOptionButton(QWidget *w)
        : QAccessibleWidget(w, QAccessible::RadioButton)
    { }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const auto *b = static_cast<const OptionButton *>(widget());
        s.checkable = true;
        s.checked = b->isChecked();
        s.pressed = b->isDown();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            static_cast<OptionButton *>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *optionButtonAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("tavrin::OptionButton") && object && object->isWidgetType())
        return new AccessibleOptionButton(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

OptionButton::OptionButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_order(g_nextOrder++)
{
    setCheckable(true);
    // Exclusivity is kept by nextCheckState, so that Value can also be cleared by the program
    // and a click on the selected button keeps it selected.
    setAutoExclusive(false);
    setFocusPolicy(Qt::ClickFocus);
    if (!tabTarget(parent))
        becomeTabTarget();
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(optionButtonAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

OptionButton::~OptionButton()
{
    QWidget *group = parentWidget();
    if (!group || tabTarget(group) != this)
        return;
    // The group stays reachable by Tab: the first other button takes over.
    tabTargets().remove(group);
    OptionButton *first = nullptr;
    for (QObject *o : group->children()) {
        auto *other = qobject_cast<OptionButton *>(o);
        if (other && other != this && (!first || other->m_order < first->m_order))
            first = other;
    }
    if (first)
        first->becomeTabTarget();
}

void OptionButton::becomeTabTarget()
{
    QWidget *group = parentWidget();
    if (OptionButton *old = tabTarget(group); old && old != this)
        old->setFocusPolicy(Qt::ClickFocus);
    setFocusPolicy(Qt::StrongFocus);
    if (group)
        tabTargets().insert(group, QPointer<OptionButton>(this));
}

void OptionButton::setValue(bool on)
{
    setChecked(on);
    if (on) {
        clearOthers();
        becomeTabTarget();
    }
}

void OptionButton::setPicture(const Picture &picture)
{
    m_picture = picture;
    // Painted from a format the raster engine draws without converting, converted once here
    // if need be, not on every paint. A picture already in such a format is shared, not
    // copied: thousands of these buttons exist at once.
    const QImage &image = picture.image();
    if (image.isNull() || image.format() == QImage::Format_RGB32
        || image.format() == QImage::Format_ARGB32_Premultiplied)
        m_shown = image;
    else
        m_shown = image.convertToFormat(
            image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    m_shownOnScreen = QImage();
    updateGeometry();
    update();
}

void OptionButton::setScreenColours(std::shared_ptr<const ScreenColours> colours)
{
    if (colours == m_colours)
        return;
    m_colours = std::move(colours);
    m_shownOnScreen = QImage();
    update();
}

void OptionButton::setArray(OptionArray *array, int index)
{
    if (array && !m_relayed)
        connect(this, &QAbstractButton::clicked, this, &OptionButton::relayClicked);
    else if (!array && m_relayed)
        disconnect(this, &QAbstractButton::clicked, this, &OptionButton::relayClicked);
    m_relayed = array != nullptr;
    m_array = array;
    m_index = array ? index : -1;
}

void OptionButton::relayClicked()
{
    // Connected to the button's own clicked(), so blocked with its signals.
    if (m_array)
        emit m_array->clicked(m_index);
}

QSize OptionButton::sizeHint() const
{
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, this) + 2);
    const QSize inner = m_picture.isNull() ? QSize(16, 16) : m_picture.size();
    return inner + QSize(margin, margin);
}

void OptionButton::clearOthers()
{
    QWidget *group = parentWidget();
    if (!group)
        return;
    const QObjectList &siblings = group->children();
    for (QObject *o : siblings) {
        auto *other = qobject_cast<OptionButton *>(o);
        if (other && other != this && other->isChecked())
            other->setChecked(false);
    }
}

OptionButton *OptionButton::neighbour(bool forward) const
{
    QWidget *group = parentWidget();
    if (!group)
        return nullptr;
    OptionButton *best = nullptr;
    const QObjectList &siblings = group->children();
    for (QObject *o : siblings) {
        auto *other = qobject_cast<OptionButton *>(o);
        if (!other || other == this || !other->isVisibleTo(group) || !other->isEnabled())
            continue;
        if (forward ? other->m_order > m_order && (!best || other->m_order < best->m_order)
                    : other->m_order < m_order && (!best || other->m_order > best->m_order))
            best = other;
    }
    return best;
}

void OptionButton::nextCheckState()
{
    if (!isChecked()) {
        setChecked(true);
        clearOthers();
    }
    becomeTabTarget();
}

bool OptionButton::event(QEvent *event)
{
    // Shown, a button asks to be painted later. Qt then measures it against every sibling
    // stacked above it, which in a grid of thousands makes showing them all take time in the
    // square of their number. A button that lies wholly outside what its ancestors show has
    // nothing to paint now, and is painted with them when they bring it into view.
    if (event->type() == QEvent::UpdateLater && !inView())
        return true;
    ++m_handling;
    const QPointer<OptionButton> self(this);
    const bool result = QAbstractButton::event(event);
    if (self)
        --m_handling;
    return result;
}

bool OptionButton::inView() const
{
    QRect r = rect();
    for (const QWidget *w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        r.translate(w->pos());
        r &= w->parentWidget()->rect();
        if (r.isEmpty())
            return false;
    }
    return true;
}

bool OptionButton::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void OptionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    if (isChecked() || isDown())
        option.state |= QStyle::State_Sunken | QStyle::State_On;
    else
        option.state |= QStyle::State_Raised;
    drawBevel(painter, option);

    if (!m_shown.isNull()) {
        // Drawn at the picture's own size (the pixels may be fewer when decoded reduced).
        const QSize size = m_picture.size();
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        if (m_colours && m_shownOnScreen.isNull()) {
            // Only the buttons painted pay for it, each once.
            m_shownOnScreen = m_shown.copy();
            m_colours->convert(m_shownOnScreen);
        }
        painter.drawImage(target,
                          m_colours && !m_shownOnScreen.isNull() ? m_shownOnScreen : m_shown);
    }

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void OptionButton::drawBevel(QPainter &painter, const QStyleOptionButton &option)
{
    // The same face for every button of a grid in the same state, drawn by the style once and
    // copied after that: the styles keep only faces smaller than these buttons, and drawing a
    // rounded, shaded face anew is most of a button's paint, which a grid pays for every
    // button in view at each paint of a load. The face is drawn into a transparent pixmap at
    // the screen's pixel ratio and laid over the background as the style would have drawn it.
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QSize size = option.rect.size();
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    if (pixels.isEmpty() || pixels.width() * pixels.height() > 512 * 512) {
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
        return;
    }
    // The palette by its colours, not by its identity: each button holds a palette of its own
    // that only inherits the grid's colours.
    const QPalette &pal = option.palette;
    QByteArray colours;
    colours.reserve(QPalette::NColorRoles * 4 + 1);
    colours.append(char(pal.currentColorGroup()));
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const QBrush &brush = pal.brush(QPalette::ColorRole(role));
        if (brush.style() != Qt::SolidPattern && brush.style() != Qt::NoBrush) {
            // A gradient or texture: drawn each time, as the style would.
            style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
            return;
        }
        const QRgb rgba = brush.color().rgba();
        colours.append(reinterpret_cast<const char *>(&rgba), sizeof rgba);
    }
    const QString key = QStringLiteral("tavrin-optionbevel-%1-%2x%3-%4-%5-%6-%7")
                            .arg(quintptr(style()))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(dpr)
                            .arg(uint(option.state))
                            .arg(QString::fromLatin1(colours.toBase64()))
                            .arg(int(option.direction));
    QPixmap face;
    if (!QPixmapCache::find(key, &face)) {
        face = QPixmap(pixels);
        face.setDevicePixelRatio(dpr);
        face.fill(Qt::transparent);
        QPainter p(&face);
        QStyleOptionButton local = option;
        local.rect = QRect(QPoint(0, 0), size);
        style()->drawControl(QStyle::CE_PushButtonBevel, &local, &p, this);
        p.end();
        QPixmapCache::insert(key, face);
    }
    painter.drawPixmap(option.rect.topLeft(), face);
}

void OptionButton::emitMouseDown(Qt::MouseButton button, const QPoint &globalPos)
{
    QPointer<OptionButton> self(this);
    emit mouseDown(button, globalPos);
    if (self && m_array && !signalsBlocked())
        emit m_array->mouseDown(m_index, button, globalPos);
}

void OptionButton::emitDoubleClicked()
{
    QPointer<OptionButton> self(this);
    emit doubleClicked();
    if (self && m_array && !signalsBlocked())
        emit m_array->doubleClicked(m_index);
}

void OptionButton::mousePressEvent(QMouseEvent *event)
{
    QPointer<OptionButton> self(this);
    emitMouseDown(event->button(), event->globalPosition().toPoint());
    if (self) // a handler may have removed the button
        QAbstractButton::mousePressEvent(event);
}

void OptionButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double-click is a press too, but not a second click.
    QPointer<OptionButton> self(this);
    emitMouseDown(event->button(), event->globalPosition().toPoint());
    if (self && event->button() == Qt::LeftButton)
        emitDoubleClicked();
    event->accept();
}

void OptionButton::keyPressEvent(QKeyEvent *event)
{
    bool forward;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        forward = false;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        forward = true;
        break;
    default:
        QAbstractButton::keyPressEvent(event);
        return;
    }
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    event->accept();
    if (OptionButton *next = neighbour(forward)) {
        next->setFocus(Qt::TabFocusReason);
        next->click();
    }
}

} // namespace tavrin
