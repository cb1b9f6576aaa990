// ThreadSlot<T>: a thread's own T, reached through one trivially initialised thread-local
// pointer. A thread_local of a type with a constructor or a destructor is reached through a
// wrapper that first tests its initialisation guard, and in a module loaded with dlopen each of
// those is a __tls_get_addr call: two or three per use, on paths (a callback from Python, a
// nested run) that use several such slots per call. The pointer costs one. The object is made on
// the thread's first use and destroyed when the thread ends, as a plain thread_local would be.
#pragma once

#include <memory>

namespace morvel {

// `Tag` tells apart slots of the same type.
template <class T, class Tag = T>
class ThreadSlot {
public:
    static T& get() {
        T* object = current_;
        if (object != nullptr) [[likely]] return *object;
        return make();
    }

private:
    struct Owner {
        Owner() : object(std::make_unique<T>()) { current_ = object.get(); }
        ~Owner() { current_ = nullptr; }
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        std::unique_ptr<T> object;
    };

    [[gnu::noinline]] static T& make() {
        thread_local Owner owner;
        return *owner.object;
    }

    static constinit inline thread_local T* current_ = nullptr;
};

}  // namespace morvel
