#pragma once

#include "picture/picture.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>

#include <memory>

class QPainter;
class QStyleOptionButton;

namespace tavrin {

class ScreenColours;

// A control array of option buttons: the events of any of its buttons arrive here, each with
// the index of the button it came from, so that one connection to each of these signals serves
// the whole array: three connections of their own to each of thousands of buttons were a
// sixth of a button's making.
class OptionArray : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void clicked(int index);
    void doubleClicked(int index);
    // A press, before any click; button is the mouse button, globalPos where it was pressed.
    void mouseDown(int index, Qt::MouseButton button, const QPoint &globalPos);
};

// A graphical option button: shows a picture centred on a button face and stays pressed while
// it is the selected one of its option group (the option buttons sharing its parent). A click
// selects it and clears the others; selecting is never undone by a click. Value can be set to
// false directly, so a group may have nothing selected. The arrow keys move the selection
// within the group, as an option group does.
class OptionButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit OptionButton(QWidget *parent = nullptr);
    ~OptionButton() override;

    bool value() const { return isChecked(); }
    void setValue(bool on);
    void setPicture(const Picture &picture); // null removes it
    const Picture &picture() const { return m_picture; }
    // The screen's colours its picture is painted in (null: as it is). The picture keeps its
    // pixels; the converted face is made at the first painting that needs it, once.
    void setScreenColours(std::shared_ptr<const ScreenColours> colours);
    // Joins array at index (null: leaves the array it is in). Its clicks, double-clicks and
    // presses then also arrive at the array with that index, unless its signals are blocked.
    void setArray(OptionArray *array, int index);
    OptionArray *array() const { return m_array.data(); }
    int index() const { return m_index; }
    QSize sizeHint() const override;
    // Whether one of this button's own event handlers is running: whoever removes the button
    // then must leave its destruction to the event loop.
    bool inHandler() const { return m_handling > 0; }

signals:
    // A press, before any click; button is the mouse button, globalPos where it was pressed.
    void mouseDown(Qt::MouseButton button, const QPoint &globalPos);
    void doubleClicked();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint &pos) const override;

private:
    void drawBevel(QPainter &painter, const QStyleOptionButton &option);
    // Whether any of the button lies within what its ancestors show.
    bool inView() const;
    void clearOthers();
    // The group is one stop of the Tab chain, as an option group is: only its tab target (the
    // button selected last, at first the first one made) takes Tab focus; the others take focus
    // by click and by the arrow keys.
    void becomeTabTarget();
    OptionButton *neighbour(bool forward) const;

    void relayClicked();
    // The button's own signal, then the array's.
    void emitMouseDown(Qt::MouseButton button, const QPoint &globalPos);
    void emitDoubleClicked();

    Picture m_picture;
    QImage m_shown; // the picture's pixels as painted
    std::shared_ptr<const ScreenColours> m_colours;
    QImage m_shownOnScreen; // m_shown in the screen's colours, made when first painted
    quint64 m_order; // creation order: the arrow keys follow it, whatever the stacking order
    int m_handling = 0; // nesting of event()
    QPointer<OptionArray> m_array;
    int m_index = -1;
    bool m_relayed = false; // clicked() connected to relayClicked()
};

} // namespace tavrin
