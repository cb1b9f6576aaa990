// An operand of a graph instruction: a counted reference to an object the graph never looks
// into (the positional and keyword operands of an operation). Whoever builds the graph says how
// its objects are counted, so the graph itself stays free of any object system.
#pragma once

#include <utility>

namespace morvel::cfg {

struct OperandCounting {
    void (*retain)(void* object) noexcept;
    void (*release)(void* object) noexcept;
};

class Operand {
public:
    Operand() noexcept = default;
    // Takes one more count of `object`.
    Operand(void* object, const OperandCounting* counting) noexcept : object_(object), counting_(counting) {
        if (object_ != nullptr) counting_->retain(object_);
    }
    Operand(const Operand& other) noexcept : Operand(other.object_, other.counting_) {}
    Operand(Operand&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), counting_(std::exchange(other.counting_, nullptr)) {}
    Operand& operator=(Operand other) noexcept {
        std::swap(object_, other.object_);
        std::swap(counting_, other.counting_);
        return *this;
    }
    ~Operand() {
        if (object_ != nullptr) counting_->release(object_);
    }

    void* get() const noexcept { return object_; }
    // How the object is counted; lets an owner tell its own kind of operand apart.
    const OperandCounting* counting() const noexcept { return counting_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    void* object_ = nullptr;
    const OperandCounting* counting_ = nullptr;
};

}  // namespace morvel::cfg
