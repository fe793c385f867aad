#include "windows/UpdateTip.h"

#include "windows/SlotDrawing.h"
#include "views/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace corvane {

TipView::TipView(const QString& words, const QRectF& box, QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_words(words),
      m_box(box)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

QColor TipView::fill()
{
    return QColor(0x3A, 0x3A, 0x3A);
}

QColor TipView::border()
{
    return SlotDrawing::lighten(fill(), 0.45);
}

QColor TipView::textColour()
{
    return QColor(230, 230, 230);
}

const QFont& TipView::font()
{
    return Theme::small();
}

void TipView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // A soft shadow one pixel to the right and down: three stacked layers
    // approximate a blur of two pixels at a total opacity of about 0.35.
    const QRectF shadow = m_box.translated(1, 1);
    QColor layer(0, 0, 0);
    layer.setAlphaF(1.0f - std::pow(1.0f - 0.35f, 1.0f / 3));
    for (qreal spread : {1.5, 0.5, -0.5})
        painter.fillRect(shadow.adjusted(-spread, -spread, spread, spread), layer);
    painter.fillRect(m_box, fill());

    // One device pixel, whatever the scale.
    const qreal px = 1 / devicePixelRatioF();
    painter.setPen(QPen(border(), px));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m_box.adjusted(px / 2, px / 2, -px / 2, -px / 2));

    painter.setFont(font());
    painter.setPen(textColour());
    painter.drawText(m_box.adjusted(8, 5, -8, -5),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                     m_words);
}

UpdateTip::UpdateTip(QObject* parent) : QObject(parent)
{
    m_expiry.setSingleShot(true);
    m_expiry.setInterval(lifetimeMs);
    QObject::connect(&m_expiry, &QTimer::timeout, this, &UpdateTip::hide);
}

UpdateTip::~UpdateTip()
{
    hide();
}

void UpdateTip::show(const QString& text, const QRect& slot, int rowBottom, QWidget* window)
{
    hide();
    if (!window)
        return;

    // Whole device pixels, so the border lands on one.
    const qreal scale = window->devicePixelRatioF();
    auto whole = [scale](qreal v) { return std::ceil(v * scale) / scale; };
    const QSizeF words = QFontMetricsF(TipView::font()).size(Qt::TextSingleLine, text);
    const QSizeF size(whole(words.width() + 16), whole(words.height() + 10));

    const qreal x = std::max<qreal>(minimumX, slot.left() - gap - size.width());
    const qreal y = rowBottom + gap;
    const QPoint topLeft = window->mapToGlobal(QPointF(x, y)).toPoint();

    auto* panel = new TipView(text, QRectF(QPointF(0, 0), size), window);
    panel->setGeometry(QRect(topLeft, QSize(int(std::ceil(size.width())) + TipView::shadowMargin,
                                            int(std::ceil(size.height())) + TipView::shadowMargin)));
    panel->show();
    m_panel = panel;
    m_expiry.start();
}

void UpdateTip::hide()
{
    m_expiry.stop();
    // Later, not now: this may run while the window walks its children to
    // hide or delete them, and the panel is one of them.
    if (TipView* panel = m_panel.data()) {
        m_panel = nullptr;
        panel->hide();
        panel->deleteLater();
    }
}

} // namespace corvane
