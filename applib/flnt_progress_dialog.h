#pragma once
// Progress reporting. The dialog opens no window: it keeps its state and
// the history of fractions and messages set, and may be called from any thread.

#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace KQ {

class ProgressRange {
public:
    virtual ~ProgressRange() = default;
    virtual void setFraction(double fraction) = 0;  // 0..1, clamped; not a number is ignored
    virtual void setMessage(const QString& message) = 0;
};

}  // namespace KQ

class FLNT_ProgressDialog : public KQ::ProgressRange {
public:
    void vShow();
    void vHide();
    bool isShown() const;
    void vSetStatus(int percent);  // 0..100
    int status() const;
    bool bCancelRequested() const;
    // user: the user pressed cancel; the other two flags say that the
    // request is shown and that work should stop; any true flag sets the request.
    void setCancelStatus(bool user, bool show, bool stop);
    // The user's cancel button (for whoever drives the dialog).
    void requestCancel() { setCancelStatus(true, true, true); }
    void clearCancel();

    void setFraction(double fraction) override;
    void setMessage(const QString& message) override;
    double fraction() const;
    QString message() const;
    std::vector<double> fractions() const;
    QStringList messages() const;
    std::vector<int> statuses() const;
    void clearHistory();

private:
    mutable std::mutex mutex_;
    bool shown_ = false;
    bool cancel_ = false;
    int status_ = 0;
    double fraction_ = 0.0;
    QString message_;
    std::vector<double> fractions_;
    QStringList messages_;
    std::vector<int> statuses_;
};
