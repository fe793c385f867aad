/*
 * Lists the forwardings found in the user's ssh configuration and turns the ticked ones into
 * entries. The constructor builds an empty list and starts the read; its callback makes a plan
 * from the hosts and the model's entries, and fill() creates a row per proposal and a line per
 * item left out. render() writes the texts, at first and again when the language changes, and
 * accept() collects what is ticked. Both pair widgets with plan items by index, so the plan and
 * the widget lists have to stay in step.
 */
#include "windows/ImportDialog.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/Accessibility.h"
#include "views/FocusRing.h"
#include "views/Theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new
// direction. reverseSocks leaves through the return at the end, which gives every path a value.
QString kindName(Direction direction)
{
    switch (direction) {
    case Direction::forward:
        return Language::say(QStringLiteral("Forward"));
    case Direction::reverse:
        return Language::say(QStringLiteral("Reverse"));
    case Direction::socks:
        return Language::say(QStringLiteral("SOCKS"));
    case Direction::reverseSocks:
        break;
    }
    return Language::say(QStringLiteral("Reverse SOCKS"));
}

// Text that reads left to right in any language: ports, ssh's own lines.
QString isolated(const QString& text)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it, so the digits and colons inside
    // keep their order and do not disturb a right-to-left sentence around them.
    return QChar(0x2066) + text + QChar(0x2069);
}

const QString kDot = QStringLiteral(" \u00b7 ");

void quiet(QLabel* label)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::quiet());
    label->setPalette(p);
}

} // namespace

ImportDialog::ImportDialog(AppModel& model, QWidget* parent)
    : QDialog(parent), m_model(model), m_summary(new QLabel), m_list(new QWidget),
      m_rows(new QVBoxLayout(m_list))
{
    // Without services, m_source keeps its default file. The read below and the paths shown by
    // shortPath() both work from this one source.
    if (const std::optional<TunnelServices>& services = model.services())
        m_source.file = services->sshConfig;
    resize(600, 440);

    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setFont(Theme::body());

    m_rows->setContentsMargins(4, 4, 4, 4);
    m_rows->setSpacing(10);
    // The stretch stays last: fill() inserts its widgets ahead of it, so a short list gathers at
    // the top instead of spreading over the height.
    m_rows->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);

    auto* buttons = new QDialogButtonBox;
    // Both buttons start without text, which render() sets in the current language. Add stays
    // disabled until followTicks() finds a ticked box.
    m_cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    m_add = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_add->setEnabled(false);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(12);
    layout->addWidget(m_summary);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);
    // Only once it is in the dialog does the button become the one Return
    // presses wherever the focus is.
    m_add->setDefault(true);

    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &ImportDialog::render);
    // Runs before fill(), with empty row lists and no heading yet, but needs the summary and both
    // buttons to exist.
    render();
    m_cancel->setFocus();

    // m_source has to be complete by now. The model's entries are taken when the hosts arrive, not
    // when the read starts, so the plan is made against the entries as they then stand.
    SSHConfigImport::read(m_source, this, [this](const QList<SSHConfigImport::Host>& hosts) {
        fill(ImportPlan::make(hosts, m_model.entries()));
    });
}

ImportDialog::~ImportDialog() = default;

QList<QCheckBox*> ImportDialog::boxes() const
{
    QList<QCheckBox*> out;
    for (const Row& row : m_proposalRows)
        out.append(row.box);
    return out;
}

QString ImportDialog::shortPath(const QString& path) const
{
    // With the home /home/ann, /home/ann/.ssh/config becomes ~/.ssh/config. Testing for the home
    // plus a slash keeps /home/anna/config whole, and an unknown home leaves the path as it is.
    const QString home = SSHConfigImport::homeOf(m_source);
    if (!home.isEmpty() && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

// Meant to run once per dialog: rows are appended to lists that are not cleared, and their order
// has to match the plan's for render() and accept().
void ImportDialog::fill(const ImportPlan& plan)
{
    m_plan = plan;
    m_reading = false;
    // Under a check box, the details line up with its text.
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                       style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    // The index of the next widget in m_rows. It grows with each one placed, so proposals, heading
    // and left-out lines follow one another, all before the stretch.
    int at = 0;
    // Shown at once rather than by the layout's posted call, so that every
    // row is on screen by the time ready() is emitted.
    const auto place = [this, &at](QWidget* widget) {
        m_rows->insertWidget(at++, widget);
        widget->show();
    };
    for (const ImportPlan::Proposal& proposal : m_plan.proposals) {
        auto* row = new QWidget;
        // Read as its check box alone, which carries the details too.
        accessibility::setRole(row, QAccessible::Grouping);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(2);
        Row r;
        r.box = new QCheckBox;
        r.box->setFont(Theme::body());
        r.box->setChecked(!proposal.present);
        r.box->setEnabled(!proposal.present);
        FocusRing::attach(r.box);
        // Connected after setChecked(), so the initial ticks do not call followTicks() while the
        // list is half built; it is called once when all the rows are there.
        QObject::connect(r.box, &QCheckBox::toggled, this, &ImportDialog::followTicks);
        r.details = new QLabel;
        r.details->setTextFormat(Qt::PlainText);
        r.details->setWordWrap(true);
        r.details->setFont(Theme::small());
        r.details->setContentsMargins(indent, 0, 0, 0);
        quiet(r.details);
        accessibility::setDecorative(r.details);
        rowLayout->addWidget(r.box, 0, Qt::AlignLeading);
        rowLayout->addWidget(r.details);
        place(row);
        m_proposalRows.append(r);
    }
    if (!m_plan.leftOut.isEmpty()) {
        m_leftOutHeading = new QLabel;
        m_leftOutHeading->setFont(Theme::label());
        m_leftOutHeading->setContentsMargins(0, 8, 0, 0);
        place(m_leftOutHeading);
    }
    for (qsizetype i = 0; i < m_plan.leftOut.size(); ++i) {
        auto* line = new QLabel;
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setFont(Theme::small());
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        place(line);
        m_leftOutLines.append(line);
    }
    // The rows are still blank here. render() needs the plan stored and m_reading already false to
    // fill them and replace the reading message.
    render();
    followTicks();
    // Only the first row is considered: when it is disabled, the focus stays where it is.
    if (!m_proposalRows.isEmpty() && m_proposalRows.first().box->isEnabled())
        m_proposalRows.first().box->setFocus();
    Q_EMIT ready();
}

// Touches texts only, so a change of language keeps the ticks and the focus.
void ImportDialog::render()
{
    setWindowTitle(Language::say(QStringLiteral("Import from SSH configuration")));
    m_cancel->setText(Language::say(QStringLiteral("Cancel")));
    m_add->setText(Language::say(QStringLiteral("Add")));
    // A plan that holds nothing but left-out lines still gets the last wording, because the list
    // below then has something to explain.
    if (m_reading)
        m_summary->setText(Language::say(QStringLiteral("Reading your SSH configuration\u2026")));
    else if (m_plan.proposals.isEmpty() && m_plan.leftOut.isEmpty())
        m_summary->setText(
            Language::say(QStringLiteral("No forwards were found in your SSH configuration.")));
    else
        m_summary->setText(Language::say(
            QStringLiteral("Forwards set up in {file}. Each one ticked becomes an entry that logs "
                           "in with your SSH setup."),
            {{QStringLiteral("file"), shortPath(SSHConfigImport::fileOf(m_source))}}));

    for (qsizetype i = 0; i < m_proposalRows.size(); ++i) {
        const ImportPlan::Proposal& p = m_plan.proposals.at(i);
        const Row& r = m_proposalRows.at(i);
        QString details = p.alias + kDot + kindName(p.entry.direction) + kDot +
                          isolated(p.entry.portsLine()) + kDot +
                          isolated(shortPath(p.file) + u':' + QString::number(p.line));
        if (p.present)
            details += kDot + Language::say(QStringLiteral("already an entry"));
        r.box->setText(p.entry.title());
        r.details->setText(details);
        r.box->setAccessibleDescription(details);
    }
    if (m_leftOutHeading)
        m_leftOutHeading->setText(Language::say(QStringLiteral("Left out")));
    for (qsizetype i = 0; i < m_leftOutLines.size(); ++i) {
        const ImportPlan::LeftOut& l = m_plan.leftOut.at(i);
        // The first line names the alias, the forward if there is one, and the place; the reason
        // goes on a second line.
        QString head = l.alias;
        if (!l.forward.isEmpty())
            head += kDot + isolated(l.forward);
        head += kDot + isolated(shortPath(l.file) + u':' + QString::number(l.line));
        m_leftOutLines.at(i)->setText(head + u'\n' + l.reason.text());
    }
}

void ImportDialog::followTicks()
{
    // With no rows at all any_of gives false, so Add stays disabled after an empty read.
    m_add->setEnabled(std::any_of(m_proposalRows.cbegin(), m_proposalRows.cend(),
                                  [](const Row& r) { return r.box->isChecked(); }));
}

void ImportDialog::accept()
{
    QList<Entry> ticked;
    for (qsizetype i = 0; i < m_proposalRows.size(); ++i) {
        const ImportPlan::Proposal& p = m_plan.proposals.at(i);
        if (!p.present && m_proposalRows.at(i).box->isChecked())
            ticked.append(p.entry);
    }
    // Nothing ticked leaves the dialog open and the model untouched, even if accept() is called
    // without the button.
    if (ticked.isEmpty())
        return;
    m_model.addEntries(ticked);
    QDialog::accept();
}

} // namespace corvane
