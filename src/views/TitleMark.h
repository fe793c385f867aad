#pragma once

#include "views/Mark.h"

namespace corvane {

class AppModel;

// The title bar's mark in the combined colour of all tunnels.
class TitleMark : public MarkView {
    Q_OBJECT
public:
    explicit TitleMark(AppModel& model, QWidget* parent = nullptr);

    static constexpr int side = 16;

private:
    AppModel& m_model;
};

} // namespace corvane
