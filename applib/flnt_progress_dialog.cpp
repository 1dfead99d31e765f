/*
 * Holds the state of a progress report behind one mutex, so that one thread can write it while
 * others read. The setters for status, fraction and message store the current value and append it
 * to a history; the getters return copies made under the lock. A cancel request is a flag that
 * stays set until vHide or clearCancel drops it, and working code learns of it by asking
 * bCancelRequested.
 */
#include "applib/flnt_progress_dialog.h"

#include <algorithm>
#include <cmath>

void FLNT_ProgressDialog::vShow() {
    std::lock_guard lock(mutex_);
    shown_ = true;
}

void FLNT_ProgressDialog::vHide() {
    std::lock_guard lock(mutex_);
    shown_ = false;
    // Hidden, the dialog's task is over: a cancel (the user's, or one a
    // failed frame set to stop the work) does not carry over to the next.
    cancel_ = false;
}

bool FLNT_ProgressDialog::isShown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void FLNT_ProgressDialog::vSetStatus(int percent) {
    std::lock_guard lock(mutex_);
    // The history takes the clamped value, so 130 is both kept and recorded as 100.
    status_ = std::clamp(percent, 0, 100);
    statuses_.push_back(status_);
}

int FLNT_ProgressDialog::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool FLNT_ProgressDialog::bCancelRequested() const {
    std::lock_guard lock(mutex_);
    return cancel_;
}

void FLNT_ProgressDialog::setCancelStatus(bool user, bool show, bool stop) {
    std::lock_guard lock(mutex_);
    // With all three flags false nothing changes: an earlier request stays set.
    if (user || show || stop) cancel_ = true;
}

void FLNT_ProgressDialog::clearCancel() {
    std::lock_guard lock(mutex_);
    cancel_ = false;
}

void FLNT_ProgressDialog::setFraction(double fraction) {
    // Not a number (a progress of 0/0) passes the clamp: keep the fraction shown.
    if (std::isnan(fraction)) return;
    std::lock_guard lock(mutex_);
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    fractions_.push_back(fraction_);
}

void FLNT_ProgressDialog::setMessage(const QString& message) {
    std::lock_guard lock(mutex_);
    message_ = message;
    messages_ << message;
}

double FLNT_ProgressDialog::fraction() const {
    std::lock_guard lock(mutex_);
    return fraction_;
}

QString FLNT_ProgressDialog::message() const {
    std::lock_guard lock(mutex_);
    return message_;
}

std::vector<double> FLNT_ProgressDialog::fractions() const {
    std::lock_guard lock(mutex_);
    return fractions_;
}

QStringList FLNT_ProgressDialog::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<int> FLNT_ProgressDialog::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

void FLNT_ProgressDialog::clearHistory() {
    std::lock_guard lock(mutex_);
    // Only the histories are emptied; the current status, fraction and message stay as they are.
    fractions_.clear();
    messages_.clear();
    statuses_.clear();
}
