#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace corvane {

class AppModel;
class Button;
class LanguageChooser;

// The bar along the bottom of the main window: what concerns all entries at
// once. It keeps nothing of its own; every value comes from the model.
class Footer : public QWidget {
    Q_OBJECT
public:
    explicit Footer(AppModel& model, QWidget* parent = nullptr);

    void render();

    QCheckBox* autoEnable() const { return m_autoEnable; }
    QCheckBox* notifications() const { return m_notifications; }
    LanguageChooser* languageChooser() const { return m_language; }
    QLabel* count() const { return m_count; }
    Button* bulkButton() const { return m_bulk; }

private:
    void bulkPressed();

    AppModel& m_model;
    QCheckBox* m_autoEnable;
    QCheckBox* m_notifications;
    LanguageChooser* m_language;
    QLabel* m_count;
    Button* m_bulk;
};

} // namespace corvane
