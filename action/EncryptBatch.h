// The action's batch path (BatchTransform.h): workers run the same
// transformRow as the row function, on buffers of their own; commit writes
// the same messages with the same row numbers, in row order.
#pragma once

#include <QStringList>

#include "host/platform/BatchTransform.h"

class actionEncrypt;

class EncryptBatch : public BatchTransform {
public:
    explicit EncryptBatch(actionEncrypt* action) : m_action(action) {}

    bool setUp(OneRow* in, OneRow* out) override;
    std::vector<int> readColumns() const override;
    // Every value read may come as UTF-8: encrypting, the cipher's input as
    // it stands; decrypting, Base64 text read as ASCII.
    std::vector<int> utf8Columns() const override;
    std::unique_ptr<BatchWorker> newWorker() override;
    size_t commit(const RowEvent* events, size_t count, size_t rows, bool* stop) override;

private:
    actionEncrypt* m_action;
    QStringList m_inputNames; // for the messages
    int m_inputWidth = 0;
    int m_outputWidth = 0;
};
