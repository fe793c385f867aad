/*
 * Lays out the window's content, with the list, a thin rule and the editor pane in a row above the
 * footer, and swaps the editor when the selected entry changes. Model and language changes both
 * lead to render(), which keeps the editor while the same entry stays selected and otherwise
 * replaces it. The tab order is rebuilt after such a swap and when the window hands over its tail
 * widgets. m_detailId remembers which entry the pane was last built for.
 */
#include "views/MainView.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Button.h"
#include "views/EntryDetail.h"
#include "views/EntryList.h"
#include "views/Footer.h"
#include "views/LanguageChooser.h"
#include "views/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The colour goes in through the palette's Window role, which a plain widget paints only with
// autoFillBackground on. Just the thin side is fixed; the layout stretches the other.
QWidget* rule(Qt::Orientation orientation)
{
    auto* line = new QWidget;
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Theme::line());
    line->setPalette(p);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

} // namespace

QPalette MainView::darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, Theme::chrome());
    p.setColor(QPalette::WindowText, Theme::text());
    p.setColor(QPalette::Base, Theme::field());
    p.setColor(QPalette::AlternateBase, Theme::surface());
    p.setColor(QPalette::Text, Theme::text());
    p.setColor(QPalette::PlaceholderText, Theme::dim());
    p.setColor(QPalette::Button, Theme::surface());
    p.setColor(QPalette::ButtonText, Theme::text());
    p.setColor(QPalette::Highlight, Theme::line());
    p.setColor(QPalette::HighlightedText, Theme::text());
    p.setColor(QPalette::ToolTipBase, Theme::surface());
    p.setColor(QPalette::ToolTipText, Theme::text());
    p.setColor(QPalette::Light, Theme::line());
    p.setColor(QPalette::Midlight, Theme::field());
    p.setColor(QPalette::Mid, Theme::line());
    p.setColor(QPalette::Dark, Theme::chrome());
    p.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group writes all groups, so these disabled colours must come after the
    // general ones or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, Theme::dim());
    return p;
}

// The list is given m_clock, not the moved-from parameter, so m_clock must stay declared before
// m_list in the header.
MainView::MainView(AppModel& model, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(std::move(clock)),
      m_list(new EntryList(model, m_clock)), m_pane(new QWidget), m_paneLayout(new QVBoxLayout),
      m_empty(new QLabel), m_footer(new Footer(model))
{
    setPalette(darkPalette());
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(m_list);
    top->addWidget(rule(Qt::Vertical));
    top->addWidget(m_pane, 1);
    layout->addLayout(top, 1);
    layout->addWidget(rule(Qt::Horizontal));
    layout->addWidget(m_footer);

    m_pane->setAutoFillBackground(true);
    QPalette surface = m_pane->palette();
    surface.setColor(QPalette::Window, Theme::surface());
    m_pane->setPalette(surface);
    m_pane->setLayout(m_paneLayout);
    m_paneLayout->setContentsMargins(0, 0, 0, 0);
    m_paneLayout->setSpacing(0);
    m_empty->setFont(Theme::body());
    m_empty->setAlignment(Qt::AlignCenter);
    QPalette quiet = m_empty->palette();
    quiet.setColor(QPalette::WindowText, Theme::quiet());
    m_empty->setPalette(quiet);
    m_paneLayout->addWidget(m_empty);

    // Without a selected entry there is no editor, and the focus then stays where it is.
    QObject::connect(m_list, &EntryList::opened, this, [this] {
        if (m_detail)
            m_detail->firstField()->setFocus(Qt::TabFocusReason);
    });
    QObject::connect(&m_model, &AppModel::changed, this, &MainView::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &MainView::render);
    // With nothing selected this first render() returns before its own chainFocus(), so the
    // constructor has to build the tab order itself.
    render();
    chainFocus();
}

QList<QWidget*> MainView::focusOrder() const
{
    QList<QWidget*> order = m_list->focusOrder();
    if (m_detail)
        order += m_detail->focusOrder();
    order += QList<QWidget*>{m_footer->autoEnable(), m_footer->notifications(),
                             m_footer->languageChooser(), m_footer->bulkButton()};
    // The tail belongs to the window; a widget destroyed there leaves a null QPointer, which is
    // passed over.
    for (const QPointer<QWidget>& w : m_tail) {
        if (w)
            order.append(w);
    }
    return order;
}

void MainView::setFocusTail(const QList<QWidget*>& tail)
{
    m_tail.clear();
    for (QWidget* w : tail)
        m_tail.append(w);
    chainFocus();
}

// Links neighbours in pairs, so a, b, c becomes a to b, then b to c. A widget that does not take
// Tab is skipped without moving `previous`, which keeps the chain unbroken around it.
void MainView::chainFocus()
{
    QWidget* previous = nullptr;
    for (QWidget* next : focusOrder()) {
        if (!next || !(next->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

EntryDetail* MainView::detail() const
{
    return m_detail;
}

void MainView::render()
{
    // The text and the direction are set before the early return below, so a language change
    // reaches them even when the selection is the same.
    m_empty->setText(Language::say(QStringLiteral("No entry selected")));
    // A right-to-left language mirrors the whole window.
    const Qt::LayoutDirection direction =
        Language::currentInfo().rtl ? Qt::RightToLeft : Qt::LeftToRight;
    if (layoutDirection() != direction)
        setLayoutDirection(direction);

    std::optional<QUuid> shown;
    // A selected id that the model has no entry for counts as no selection.
    if (const auto& selection = m_model.selection(); selection && m_model.entry(*selection))
        shown = selection;
    // Keeps the editor through model changes that leave the selection alone. The second condition
    // lets a new one be built if the id still matches but the editor itself is gone.
    if (shown == m_detailId && (m_detail || !shown))
        return;

    // A new editor for every entry shown, so that its own states start afresh.
    // The old one may be in the middle of its own click: let it finish first.
    // The focus in a pane that goes moves to the list, not on to the footer.
    const QWidget* focus = QApplication::focusWidget();
    const bool paneHadFocus = m_detail && focus && m_detail->isAncestorOf(focus);
    if (paneHadFocus)
        m_list->rowsView()->setFocus(Qt::OtherFocusReason);
    // deleteLater() leaves the old editor alive until control returns to the event loop. It and
    // its descendants are cut off from the model first, or a change in between would still reach
    // them.
    if (m_detail) {
        QObject::disconnect(&m_model, nullptr, m_detail, nullptr);
        for (QObject* part : m_detail->findChildren<QObject*>())
            QObject::disconnect(&m_model, nullptr, part, nullptr);
        m_detail->hide();
        m_paneLayout->removeWidget(m_detail);
        m_detail->deleteLater();
        // Cleared by hand, since the QPointer would become null only at the actual deletion.
        m_detail = nullptr;
    }
    m_detailId = shown;
    if (shown) {
        m_detail = new EntryDetail(m_model, *shown, m_clock);
        m_paneLayout->addWidget(m_detail);
        m_empty->hide();
    } else {
        m_empty->show();
    }
    chainFocus();
}

} // namespace corvane
