/*
 * Takes its first colour from the model, then sets it again on each changed signal.
 */
#include "views/TitleMark.h"

#include "app/AppModel.h"

namespace corvane {

TitleMark::TitleMark(AppModel& model, QWidget* parent)
    : MarkView(model.colour(), side, parent), m_model(model)
{
    QObject::connect(&m_model, &AppModel::changed, this,
                     [this] { setColour(m_model.colour()); });
}

} // namespace corvane
