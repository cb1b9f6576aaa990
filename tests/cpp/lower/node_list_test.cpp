// The children's list keeps its first nodes inline and moves to the heap past them: every
// length around that edge must keep all nodes in order through growth, filtering and moves
// (a move from an inline list copies, from a heap list takes the storage).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "lower/node_list.h"

namespace {

using morvel::frontend::NodeList;

// Nodes told apart by their id; the list never looks inside them.
TSNode numbered(uintptr_t n) {
    TSNode node{};
    node.id = reinterpret_cast<const void*>(n + 1);
    node.context[0] = static_cast<uint32_t>(n);
    return node;
}

uintptr_t number_of(const TSNode& node) { return reinterpret_cast<uintptr_t>(node.id) - 1; }

std::vector<uintptr_t> numbers(const NodeList& list) {
    std::vector<uintptr_t> out;
    for (const TSNode& node : list) out.push_back(number_of(node));
    return out;
}

NodeList filled(size_t count, uint32_t reserved) {
    NodeList list;
    list.reserve(reserved);
    for (size_t i = 0; i < count; ++i) list.push_back(numbered(i));
    return list;
}

std::vector<uintptr_t> first(size_t count) {
    std::vector<uintptr_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(i);
    return out;
}

constexpr size_t kLengths[] = {0, 1, NodeList::kInline - 1, NodeList::kInline, NodeList::kInline + 1,
                               2 * NodeList::kInline + 1, 100};

TEST(NodeList, KeepsEveryNodeInOrderAcrossTheInlineEdge) {
    for (size_t count : kLengths) {
        for (uint32_t reserved : {0u, static_cast<uint32_t>(count), NodeList::kInline + 3u}) {
            const NodeList list = filled(count, reserved);
            EXPECT_EQ(list.size(), count) << count << " reserved " << reserved;
            EXPECT_EQ(list.empty(), count == 0);
            EXPECT_EQ(numbers(list), first(count)) << count << " reserved " << reserved;
            const std::span<const TSNode> view = list;
            EXPECT_EQ(view.size(), count);
            if (count > 0) {
                EXPECT_EQ(number_of(list.front()), 0u);
                EXPECT_EQ(number_of(list.back()), count - 1);
                EXPECT_EQ(number_of(list[count / 2]), count / 2);
            }
        }
    }
}

TEST(NodeList, MovesTakeEveryNodeAndLeaveTheSourceEmpty) {
    for (size_t count : kLengths) {
        NodeList source = filled(count, 0);
        NodeList built(std::move(source));
        EXPECT_EQ(numbers(built), first(count)) << count;
        EXPECT_TRUE(source.empty());
        // The emptied source works again, inline first.
        source.push_back(numbered(7));
        EXPECT_EQ(numbers(source), std::vector<uintptr_t>{7});

        for (size_t before : kLengths) {
            NodeList target = filled(before, 0);
            NodeList again = filled(count, 0);
            target = std::move(again);
            EXPECT_EQ(numbers(target), first(count)) << before << " then " << count;
            EXPECT_TRUE(again.empty());
            target.push_back(numbered(count));
            EXPECT_EQ(numbers(target), first(count + 1)) << before << " then " << count;
        }
    }
}

TEST(NodeList, KeepIfKeepsTheAcceptedNodesInOrder) {
    for (size_t count : kLengths) {
        NodeList list = filled(count, 0);
        list.keep_if([](const TSNode& node) { return number_of(node) % 3 != 1; });
        std::vector<uintptr_t> expected;
        for (uintptr_t n : first(count)) {
            if (n % 3 != 1) expected.push_back(n);
        }
        EXPECT_EQ(numbers(list), expected) << count;
        list.keep_if([](const TSNode&) { return false; });
        EXPECT_TRUE(list.empty()) << count;
    }
}

}  // namespace
