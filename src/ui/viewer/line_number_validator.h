#pragma once

// Accepts only whole conversation numbers from 1 to a top value: digits that would
// leave that range are refused as they are typed.

#include <QValidator>

namespace kestrune {

class LineNumberValidator : public QValidator {
    Q_OBJECT

public:
    explicit LineNumberValidator(QObject* parent = nullptr) : QValidator(parent) {}

    void set_top(qint64 top) { _top = top; }
    qint64 top() const { return _top; }

    State validate(QString& input, int& pos) const override;

private:
    qint64 _top = 0;
};

}  // namespace kestrune
