/*
 * Keeps a column of row widgets in step with the model's entries and turns keys and clicks into
 * calls on the model. Input does not change the rows directly: it asks the model to select, add or
 * delete, and the model's changed signal runs render, which refills the rows. The selection is
 * read back from the rows, so it is the one last rendered. The scroll area holds the keyboard
 * focus for all rows and hands its key and focus events back to the list, which decides where the
 * focus ring goes.
 */
#include "views/EntryList.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Accessibility.h"
#include "views/EntryRow.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvane {

EntryRows::EntryRows(EntryList& list) : QScrollArea(&list), m_list(list)
{
    // The viewport passes its focus on to the scroll area itself.
    setFocusPolicy(Qt::StrongFocus);
}

void EntryRows::keyPressEvent(QKeyEvent* event)
{
    // Keys the list turns down, such as those pressed with Ctrl, get the scroll area's own
    // handling.
    if (!m_list.key(event))
        QScrollArea::keyPressEvent(event);
}

void EntryRows::focusInEvent(QFocusEvent* event)
{
    QScrollArea::focusInEvent(event);
    m_list.showFocus();
}

void EntryRows::focusOutEvent(QFocusEvent* event)
{
    QScrollArea::focusOutEvent(event);
    // hasFocus() is already false here, so this takes the ring off the selected row.
    m_list.showFocus();
}

void EntryRows::paintEvent(QPaintEvent* event)
{
    QScrollArea::paintEvent(event);
    if (hasFocus() && m_list.selectedIndex() < 0) {
        // A scroll area's paint event is for its viewport, so the painter must be opened on that
        // and not on this widget.
        QPainter painter(viewport());
        FocusRing::paint(painter, QRectF(viewport()->rect()).adjusted(2, 2, -2, -2), 5);
    }
}

// The rows' scroll area goes while this is still a list: closing the window
// in QWidget's destructor moves the focus, and its focus-out calls back here.
EntryList::~EntryList()
{
    // The row widgets are children of the scrolled content and go with it, so m_rows must not be
    // read after this.
    delete m_scroll;
    m_scroll = nullptr;
}

EntryList::EntryList(AppModel& model, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(std::move(clock)), m_scroll(nullptr),
      m_stack(new QVBoxLayout), m_add(new QPushButton)
{
    accessibility::install();
    m_scroll = new EntryRows(*this);
    setFixedWidth(fixedWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(0);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(4);
    // Rows go into this inner layout, so a row added later still lands above the stretch, which
    // keeps a short list at the top.
    outer->addLayout(m_stack);
    outer->addStretch(1);
    m_scroll->setWidget(content);
    // The content takes the viewport's width, so a long title is cut within its row and needs no
    // sideways scrolling.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_scroll, 1);

    m_add->setFlat(true);
    m_add->setFont(Theme::body());
    m_add->setCursor(Qt::ArrowCursor);
    m_add->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; "
                                        "color: %1; text-align: left; padding: 10px 16px; }")
                             .arg(Theme::quiet().name()));
    m_add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FocusRing::attach(m_add);
    layout->addWidget(m_add);
    QObject::connect(m_add, &QPushButton::clicked, this, [this] { m_model.addEntry(); });

    // Ctrl+N adds an entry from anywhere in the window, as the button does.
    m_addShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    m_addShortcut->setContext(Qt::WindowShortcut);
    QObject::connect(m_addShortcut, &QShortcut::activated, this, [this] { m_model.addEntry(); });

    QObject::connect(&m_model, &AppModel::changed, this, &EntryList::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &EntryList::render);
    // No signal has come yet, so the first filling is done by hand.
    render();
}

void EntryList::render()
{
    m_add->setText(Language::say(QStringLiteral("+ Add entry")));
    m_scroll->setAccessibleName(Language::say(QStringLiteral("Entries")));

    const QList<Entry>& entries = m_model.entries();
    // Read before any row is removed or refilled, while the rows still hold the old selection. If
    // the entry in row 2 is selected and the one in row 0 is deleted, this is 2 and the later
    // reading is 1, so the list scrolls and announces the new place.
    const int before = selectedIndex();
    // Rows are kept and refilled; only the count decides how many there are.
    while (m_rows.size() > entries.size())
        delete m_rows.takeLast();
    while (m_rows.size() < entries.size()) {
        auto* row = new EntryRowView(m_clock);
        m_stack->addWidget(row);
        // The place is captured, not the entry, because a refilled row may come to stand for
        // another entry. The size before the append is the new row's place: with three rows it is
        // 3.
        const qsizetype index = m_rows.size();
        QObject::connect(row, &EntryRowView::clicked, this, [this, index] {
            if (index < m_model.entries().size())
                m_model.setSelection(m_model.entries().at(index).id);
        });
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& e = entries.at(i);
        m_rows.at(i)->setRow(
            EntryRow{e, m_model.state(e.id), m_model.activity(e.id), m_model.selection() == e.id});
    }
    const int after = selectedIndex();
    // Must follow the refill, since the ring goes by each row's new selected flag.
    showFocus();
    if (after >= 0 && after != before) {
        m_scroll->ensureWidgetVisible(m_rows.at(after), 0, 8);
        // A screen reader follows the selection while the list has the focus.
        if (m_scroll->hasFocus()) {
            // Rows never have the focus themselves, so the event comes from the scroll area and
            // names the row as its child.
            QAccessibleEvent focus(m_scroll, QAccessible::Focus);
            focus.setChild(after);
            QAccessible::updateAccessibility(&focus);
        }
        QAccessibleEvent selection(m_scroll, QAccessible::Selection);
        selection.setChild(after);
        QAccessible::updateAccessibility(&selection);
    }
}

int EntryList::selectedIndex() const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i)->row().selected)
            return int(i);
    }
    return -1;
}

QList<QWidget*> EntryList::focusOrder() const
{
    return {m_scroll, m_add};
}

void EntryList::showFocus()
{
    const bool focused = m_scroll->hasFocus();
    for (EntryRowView* row : std::as_const(m_rows))
        row->setFocusShown(focused && row->row().selected);
    // The viewport draws its own ring while no row is selected, so it has to be repainted along
    // with the rows.
    m_scroll->viewport()->update();
}

int EntryList::rowsPerPage() const
{
    if (m_rows.isEmpty())
        return 1;
    // The first row's height stands for all of them. With rows 48 high, a spacing of 4 and a
    // viewport of 500, the step is 52 and a page is 9 rows. The inner max prevents a division by
    // zero, and the outer one makes a page key move at least one row.
    const int step = m_rows.first()->height() + m_stack->spacing();
    return std::max(1, m_scroll->viewport()->height() / std::max(1, step));
}

void EntryList::select(int index)
{
    if (m_rows.isEmpty())
        return;
    // The empty list has to be ruled out first, because std::clamp is undefined when its upper
    // bound, here -1, is below the lower.
    index = std::clamp(index, 0, int(m_rows.size()) - 1);
    // Relies on rows and entries matching in number and order, as render leaves them.
    m_model.setSelection(m_model.entries().at(index).id);
}

bool EntryList::key(QKeyEvent* event)
{
    // Ctrl, Alt and Meta combinations are left to others; Shift and the keypad make no difference.
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
        return false;
    const int current = selectedIndex();
    const int last = int(m_rows.size()) - 1;
    // With nothing selected, Up starts from the last row and the other movement keys, End aside,
    // from the first. Overshooting is left to select: PageUp from row 2 with 9 rows to a page asks
    // for -7 and gets 0.
    switch (event->key()) {
    case Qt::Key_Up:
        select(current < 0 ? last : current - 1);
        return true;
    case Qt::Key_Down:
        select(current < 0 ? 0 : current + 1);
        return true;
    case Qt::Key_Home:
        select(0);
        return true;
    case Qt::Key_End:
        select(last);
        return true;
    case Qt::Key_PageUp:
        select(current < 0 ? 0 : current - rowsPerPage());
        return true;
    case Qt::Key_PageDown:
        select(current < 0 ? 0 : current + rowsPerPage());
        return true;
    case Qt::Key_Space:
    case Qt::Key_Select:
        // Selects the first entry when none is; the selected one stays.
        if (current < 0)
            select(0);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current < 0)
            select(0);
        // Sent for an empty list too, so a receiver cannot count on there being a selection.
        Q_EMIT opened();
        return true;
    case Qt::Key_Delete:
        askToDelete();
        return true;
    default:
        return false;
    }
}

void EntryList::askToDelete()
{
    const int index = selectedIndex();
    // m_question becomes null once the closed box is deleted, so Delete does nothing while a
    // question is open and works again afterwards.
    if (index < 0 || m_question)
        return;
    // The id is kept for the answer, since places in the list may shift while the question is
    // open.
    const QUuid id = m_model.entries().at(index).id;
    const QString name = m_rows.at(index)->row().title();

    auto* question = new QMessageBox(window());
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setIcon(QMessageBox::Question);
    question->setWindowTitle(QStringLiteral("Corvane"));
    // A name that contains markup is shown as it was typed.
    question->setTextFormat(Qt::PlainText);
    question->setText(Language::say(QStringLiteral("Delete the entry {name}?"),
                                    {{QStringLiteral("name"), name}}));
    // An entry that logs in with the user's setup may hold no key to lose.
    if (!m_model.entries().at(index).privateKey.isEmpty() ||
        !m_model.draft(id).privateKey.isEmpty())
        question->setInformativeText(Language::say(QStringLiteral(
            "Its key goes with it - a server that trusts the key will need a new one.")));
    question->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    question->button(QMessageBox::Yes)->setText(Language::say(QStringLiteral("Delete")));
    question->button(QMessageBox::No)->setText(Language::say(QStringLiteral("Cancel")));
    // Return on its own keeps the entry; deleting needs a deliberate choice.
    question->setDefaultButton(QMessageBox::No);
    // Escape and closing the box count as Cancel.
    question->setEscapeButton(QMessageBox::No);
    QObject::connect(question, &QMessageBox::finished, this, [this, question, id] {
        const bool yes = question->clickedButton() == question->button(QMessageBox::Yes);
        if (yes)
            m_model.deleteEntry(id);
        // Whatever the answer, the focus returns to the list so that the keyboard can go on from
        // there.
        m_scroll->setFocus(Qt::OtherFocusReason);
    });
    m_question = question;
    // Returns at once; the answer arrives through finished.
    question->open();
}

} // namespace corvane
