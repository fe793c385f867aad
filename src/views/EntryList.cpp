#include "views/EntryList.h"

#include "app/AppModel.h"
#include "language/Language.h"
#include "views/EntryRow.h"
#include "views/Theme.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

EntryList::EntryList(AppModel& model, ViewClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(std::move(clock)), m_scroll(new QScrollArea),
      m_stack(new QVBoxLayout), m_add(new QPushButton)
{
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
    outer->addLayout(m_stack);
    outer->addStretch(1);
    m_scroll->setWidget(content);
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
    layout->addWidget(m_add);
    QObject::connect(m_add, &QPushButton::clicked, this, [this] { m_model.addEntry(); });

    QObject::connect(&m_model, &AppModel::changed, this, &EntryList::render);
    QObject::connect(Language::notifier(), &LanguageNotifier::changed, this, &EntryList::render);
    render();
}

void EntryList::render()
{
    m_add->setText(Language::say(QStringLiteral("+ Add entry")));

    const QList<Entry>& entries = m_model.entries();
    // Rows are kept and refilled; only the count decides how many there are.
    while (m_rows.size() > entries.size())
        delete m_rows.takeLast();
    while (m_rows.size() < entries.size()) {
        auto* row = new EntryRowView(m_clock);
        m_stack->addWidget(row);
        const qsizetype index = m_rows.size();
        QObject::connect(row, &EntryRowView::clicked, this, [this, index] {
            if (index < m_model.entries().size())
                m_model.setSelection(m_model.entries().at(index).id);
        });
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& e = entries.at(i);
        m_rows.at(i)->setRow(EntryRow{e, m_model.state(e.id), m_model.activity(e.id),
                                      m_model.selection() == e.id});
    }
}

} // namespace corvane
