/*
 * Turns the node's running byte totals into rates and draws them as two filled curves. A timer
 * tick runs updateRates, which compares the totals with the last ones, pushes one rate per
 * direction to the front of its queue and recomputes the scale both curves share; paintEvent reads
 * only those stored values. A change of model or range goes through clear, since the kept samples
 * would belong to another source or another interval.
 */
#include <qt/trafficgraphwidget.h>

#include <qt/clientmodel.h>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int XMARGIN = 10;
constexpr int YMARGIN = 10;

} // namespace

TrafficGraphWidget::TrafficGraphWidget(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &TrafficGraphWidget::updateRates);
    setGraphRangeMinutes(5);
}

int TrafficGraphWidget::sampleIntervalMillis() const
{
    // One minute gives 60000 / 800 = 75 ms, so the starting range of 5 minutes gives 375 ms, and
    // whole minutes leave no remainder.
    return m_range_minutes * 60 * 1000 / DESIRED_SAMPLES;
}

void TrafficGraphWidget::setClientModel(ClientModel* model)
{
    // Only the pointer is kept and the timer's ticks use it, so null must be set before the model
    // is destroyed.
    m_client_model = model;
    clear();
}

void TrafficGraphWidget::setGraphRangeMinutes(int minutes)
{
    m_range_minutes = std::max(1, minutes);
    m_timer->setInterval(sampleIntervalMillis());
    clear();
}

void TrafficGraphWidget::clear()
{
    m_timer->stop();
    m_samples_in.clear();
    m_samples_out.clear();
    m_max_rate = 0.0f;
    m_have_base = false;
    if (m_client_model) {
        // With m_have_base false this call only records the totals, so the first rate comes one
        // interval later. Without a model the timer stays stopped.
        updateRates();
        m_timer->start();
    }
    update();
}

void TrafficGraphWidget::updateRates()
{
    if (!m_client_model) return;
    // Totals only grow while the node runs; a smaller one is taken as a new
    // base, not as a negative rate.
    const quint64 bytes_in = m_client_model->getTotalBytesRecv();
    const quint64 bytes_out = m_client_model->getTotalBytesSent();
    Q_EMIT totalsChanged(bytes_in, bytes_out);
    if (!m_have_base || bytes_in < m_last_bytes_in || bytes_out < m_last_bytes_out) {
        m_have_base = true;
        m_last_bytes_in = bytes_in;
        m_last_bytes_out = bytes_out;
        return;
    }
    // Bytes per millisecond are kilobytes (of 1000 bytes) per second.
    const float interval = static_cast<float>(sampleIntervalMillis());
    // At an interval of 375 ms, 75000 new bytes give 75000 / 375 = 200 kB/s.
    m_samples_in.push_front(static_cast<float>(bytes_in - m_last_bytes_in) / interval);
    m_samples_out.push_front(static_cast<float>(bytes_out - m_last_bytes_out) / interval);
    m_last_bytes_in = bytes_in;
    m_last_bytes_out = bytes_out;
    while (m_samples_in.size() > DESIRED_SAMPLES) m_samples_in.pop_back();
    while (m_samples_out.size() > DESIRED_SAMPLES) m_samples_out.pop_back();

    // Recomputed from scratch because the sample that set the maximum may just have been dropped.
    m_max_rate = 0.0f;
    for (float rate : m_samples_in) m_max_rate = std::max(m_max_rate, rate);
    for (float rate : m_samples_out) m_max_rate = std::max(m_max_rate, rate);
    update();
}

void TrafficGraphWidget::paintPath(QPainterPath& path, const QQueue<float>& samples) const
{
    const int h = height() - YMARGIN * 2;
    const int w = width() - XMARGIN * 2;
    if (samples.isEmpty() || w <= 0 || h <= 0 || m_max_rate <= 0.0f) return;
    int x = XMARGIN + w;
    // The path starts and ends on the base line, so that filling it colours the area under the
    // curve. Samples run from the right edge to the left: with w = 800, sample 400 lies at x = 10
    // + 800 - 400 = 410. While the queue is short, the left part stays empty.
    path.moveTo(x, YMARGIN + h);
    for (int i = 0; i < samples.size(); ++i) {
        x = XMARGIN + w - w * i / DESIRED_SAMPLES;
        // A sample equal to m_max_rate reaches the top margin; the early return above keeps the
        // divisor positive.
        const int y = YMARGIN + h - static_cast<int>(h * samples.at(i) / m_max_rate);
        path.lineTo(x, y);
    }
    path.lineTo(x, YMARGIN + h);
}

void TrafficGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);

    const int h = height() - YMARGIN * 2;
    const int w = width() - XMARGIN * 2;
    if (h <= 0 || w <= 0) return;

    const QColor axis_col(Qt::gray);
    painter.setPen(axis_col);
    painter.drawLine(XMARGIN, YMARGIN + h, XMARGIN + w, YMARGIN + h);

    if (m_max_rate > 0.0f) {
        // A grid line at the largest power of ten below the top, and at its
        // multiples when there are few of them.
        const int base10 = static_cast<int>(std::floor(std::log10(m_max_rate)));
        const float step = std::pow(10.0f, base10);
        const QString unit = tr("kB/s");
        painter.drawText(XMARGIN, YMARGIN + h - static_cast<int>(h * step / m_max_rate) - 3,
                         QStringLiteral("%1 %2").arg(step).arg(unit));
        const int lines = static_cast<int>(m_max_rate / step);
        painter.setPen(axis_col.darker());
        // For a top rate of 35 the step is 10, and lines are drawn at 10, 20 and 30. For 50 there
        // would be five, so only the one at 10 is drawn, by the branch below.
        for (int i = 1; i <= lines && lines <= 3; ++i) {
            const int y = YMARGIN + h - static_cast<int>(h * step * i / m_max_rate);
            painter.drawLine(XMARGIN, y, XMARGIN + w, y);
        }
        if (lines > 3) {
            const int y = YMARGIN + h - static_cast<int>(h * step / m_max_rate);
            painter.drawLine(XMARGIN, y, XMARGIN + w, y);
        }
    }

    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path_in;
    paintPath(path_in, m_samples_in);
    painter.fillPath(path_in, QColor(0, 255, 0, 128));
    painter.setPen(Qt::green);
    painter.drawPath(path_in);

    QPainterPath path_out;
    paintPath(path_out, m_samples_out);
    // Half transparent and drawn second, so the received curve still shows through where the two
    // overlap.
    painter.fillPath(path_out, QColor(255, 0, 0, 128));
    painter.setPen(Qt::red);
    painter.drawPath(path_out);
}
