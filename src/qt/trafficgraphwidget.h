// The node window's network-traffic graph: the rates at which the node
// received and sent bytes, drawn as two curves over a chosen time range
// (newest at the right).
//
// The widget samples the byte totals that the node model's poll caches (so
// sampling never waits for the node); DESIRED_SAMPLES samples span the
// range, so the sampling interval grows with it.
//
// Thread safety: lives on the window's thread and is used only there.
#ifndef QRV_QT_TRAFFICGRAPHWIDGET_H_
#define QRV_QT_TRAFFICGRAPHWIDGET_H_

#include <QQueue>
#include <QWidget>

class QPaintEvent;
class QPainter;
class QPainterPath;
class QTimer;

class ClientModel;

class TrafficGraphWidget : public QWidget
{
    Q_OBJECT

public:
    //! Samples kept over the range.
    static constexpr int DESIRED_SAMPLES = 800;

    explicit TrafficGraphWidget(QWidget* parent = nullptr);

    //! Starts sampling the model's totals (null: stops). The first sample
    //! only sets the base totals.
    void setClientModel(ClientModel* model);

    int graphRangeMinutes() const { return m_range_minutes; }
    //! Rates in kB/s (1 kB = 1000 bytes), newest first.
    const QQueue<float>& samplesIn() const { return m_samples_in; }
    const QQueue<float>& samplesOut() const { return m_samples_out; }
    //! The highest rate among the kept samples (the graph's scale).
    float maxRate() const { return m_max_rate; }

public Q_SLOTS:
    //! Takes one sample from the model's totals.
    void updateRates();
    //! Shows the last `minutes` minutes (at least 1); drops the samples.
    void setGraphRangeMinutes(int minutes);
    //! Drops the samples and starts again from the current totals.
    void clear();

Q_SIGNALS:
    //! The byte totals at each sample.
    void totalsChanged(quint64 total_bytes_in, quint64 total_bytes_out);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPath(QPainterPath& path, const QQueue<float>& samples) const;
    int sampleIntervalMillis() const;

    QTimer* const m_timer;
    ClientModel* m_client_model{nullptr};
    int m_range_minutes{0};
    float m_max_rate{0.0f};
    QQueue<float> m_samples_in;
    QQueue<float> m_samples_out;
    bool m_have_base{false};
    quint64 m_last_bytes_in{0};
    quint64 m_last_bytes_out{0};
};

#endif // QRV_QT_TRAFFICGRAPHWIDGET_H_
