#pragma once

#include <QLabel>

namespace corvane {

// The small capital label above fields and sections. The text comes in the
// interface language; it is shown in capitals by that language's rules.
class FieldLabel : public QLabel {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The text before capitalising.
    const QString& source() const { return m_source; }
    void setSource(const QString& text);

private:
    QString m_source;
};

} // namespace corvane
