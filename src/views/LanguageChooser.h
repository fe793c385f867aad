#pragma once

#include <QToolButton>

namespace corvane {

class AppModel;

// The footer's interface-language button: captioned with the current
// language's own name, its menu lists every offered language and checks the
// current one. Choosing one goes through the model, which stores the choice.
class LanguageChooser : public QToolButton {
    Q_OBJECT
public:
    explicit LanguageChooser(AppModel& model, QWidget* parent = nullptr);

    void render();

private:
    // Built afresh each time the menu opens: nothing to keep up to date in
    // between, and the names follow the interface language of that moment.
    void fillMenu();

    AppModel& m_model;
    QMenu* m_menu;
};

} // namespace corvane
