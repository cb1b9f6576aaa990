// The borrow counter of list, dict and set blocks: many readers or one writer on one thread.
// It guards against reading contents while they change (a release during a change can run a
// plugin's drop callback, which might look at the same container).
#pragma once

#include <cstdint>

namespace morvel::abi {

class BorrowCounter {
public:
    bool try_read() {
        if (state_ < 0) return false;
        ++state_;
        return true;
    }
    void end_read() { --state_; }
    bool try_write() {
        if (state_ != 0) return false;
        state_ = -1;
        return true;
    }
    void end_write() { state_ = 0; }
    // 0 free, n > 0 that many readers, -1 one writer.
    int64_t state() const { return state_; }

private:
    int64_t state_ = 0;
};

// Holds a read or write borrow for a scope; check ok() before touching the contents.
class ReadBorrow {
public:
    explicit ReadBorrow(BorrowCounter& counter) : counter_(counter), ok_(counter.try_read()) {}
    ~ReadBorrow() {
        if (ok_) counter_.end_read();
    }
    ReadBorrow(const ReadBorrow&) = delete;
    ReadBorrow& operator=(const ReadBorrow&) = delete;
    bool ok() const { return ok_; }

private:
    BorrowCounter& counter_;
    bool ok_;
};

class WriteBorrow {
public:
    explicit WriteBorrow(BorrowCounter& counter) : counter_(counter), ok_(counter.try_write()) {}
    ~WriteBorrow() {
        if (ok_) counter_.end_write();
    }
    WriteBorrow(const WriteBorrow&) = delete;
    WriteBorrow& operator=(const WriteBorrow&) = delete;
    bool ok() const { return ok_; }

private:
    BorrowCounter& counter_;
    bool ok_;
};

}  // namespace morvel::abi
