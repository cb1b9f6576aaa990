// The two receivers of a walk over a Python value (python_freezer.h): TreeSink builds the
// frozen tree, ByteSink writes the compact binary form directly. A container is announced with
// its kind and count, then its children follow (key, value, key, ... for a dict), then close().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir/binary_writer.h"
#include "ir/frozen_value.h"

namespace morvel::engine {

// Builds the tree. Every container collects its children flat; a dict pairs them on closing.
class TreeSink {
public:
    void none() { put(ir::FrozenValue::none()); }
    void boolean(bool value) { put(ir::FrozenValue::make_bool(value)); }
    void integer(int64_t value) { put(ir::FrozenValue::make_int(value)); }
    void floating(double value) { put(ir::FrozenValue::make_float(value)); }
    void text(std::string_view utf8) { put(ir::FrozenValue::make_string(std::string(utf8))); }
    void bytes(std::string_view data) { put(ir::FrozenValue::make_bytes(std::string(data))); }

    // `count` items follow (pairs for a dict), then close().
    void open(ir::FrozenTag tag, size_t count) {
        Open& top = open_.emplace_back();
        top.tag = tag;
        top.children.reserve(tag == ir::FrozenTag::Dict ? 2 * count : count);
    }

    void close() {
        Open top = std::move(open_.back());
        open_.pop_back();
        switch (top.tag) {
        case ir::FrozenTag::List: put(ir::FrozenValue::make_list(std::move(top.children))); break;
        case ir::FrozenTag::Tuple: put(ir::FrozenValue::make_tuple(std::move(top.children))); break;
        case ir::FrozenTag::Set: put(ir::FrozenValue::make_set(std::move(top.children))); break;
        default: {
            std::vector<ir::FrozenEntry> entries;
            entries.reserve(top.children.size() / 2);
            for (size_t i = 0; i + 1 < top.children.size(); i += 2) {
                entries.push_back({std::move(top.children[i]), std::move(top.children[i + 1])});
            }
            put(ir::FrozenValue::make_dict(std::move(entries)));
        }
        }
    }

    ir::FrozenValue take() { return std::move(root_); }

private:
    struct Open {
        ir::FrozenTag tag = ir::FrozenTag::List;
        std::vector<ir::FrozenValue> children;
    };

    void put(ir::FrozenValue value) {
        if (open_.empty()) {
            root_ = std::move(value);
        } else {
            open_.back().children.push_back(std::move(value));
        }
    }

    std::vector<Open> open_;
    ir::FrozenValue root_;
};

// Writes the compact binary form straight away, byte for byte what encode_frozen writes for
// the same tree.
class ByteSink {
public:
    explicit ByteSink(ir::ByteBuffer& out) : out_(out) {}

    void none() { tag(ir::FrozenTag::None); }
    void boolean(bool value) {
        tag(ir::FrozenTag::Bool);
        ir::write_bool(out_, value);
    }
    void integer(int64_t value) {
        tag(ir::FrozenTag::Int);
        ir::write_zigzag(out_, value);
    }
    void floating(double value) {
        tag(ir::FrozenTag::Float);
        ir::write_f64(out_, value);
    }
    void text(std::string_view utf8) {
        tag(ir::FrozenTag::String);
        ir::write_string(out_, utf8);
    }
    void bytes(std::string_view data) {
        tag(ir::FrozenTag::Bytes);
        ir::write_string(out_, data);
    }
    void open(ir::FrozenTag kind, size_t count) {
        tag(kind);
        ir::write_uleb(out_, count);
    }
    void close() {}

private:
    void tag(ir::FrozenTag kind) { ir::write_uleb(out_, static_cast<uint8_t>(kind)); }

    ir::ByteBuffer& out_;
};

}  // namespace morvel::engine
