/*
 * Checks that CallbackList calls its callbacks in the order they were added, each once per invoke.
 * It also checks that invokes from several threads never run a callback at the same time. Finally,
 * it checks that DataBuffer keeps every byte, zero bytes included, when built from text or a byte
 * vector and turned back into either.
 */
#include "shared/CallbackList.h"
#include "shared/DataBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(CallbackList, CallsEveryCallbackInRegistrationOrder) {
    CallbackList<int> list;
    list.invoke(1);  // an empty list does nothing

    std::vector<std::string> calls;
    list.add([&](int value) { calls.push_back("a" + std::to_string(value)); });
    list.add([&](int value) { calls.push_back("b" + std::to_string(value)); });
    list.add([&](int value) { calls.push_back("c" + std::to_string(value)); });
    list.invoke(7);
    list.invoke(8);
    EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7", "c7", "a8", "b8", "c8"}));
}

TEST(CallbackList, InvocationsNeverOverlap) {
    CallbackList<const DataBuffer&> list;
    // inside, overlaps and total are plain ints with no lock of their own, so they stay right only
    // if the list runs invocations one at a time. overlaps counts each entry made while another
    // call was still inside.
    int inside = 0;
    int overlaps = 0;
    int total = 0;
    list.add([&](const DataBuffer& buffer) {
        if (++inside != 1) {
            ++overlaps;
        }
        total += static_cast<int>(buffer.size);
        --inside;
    });
    const std::string chunk = "abc";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                list.invoke(DataBuffer(chunk));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps, 0);
    // Four threads each make 1000 invocations with a 3-byte chunk: 4 * 1000 * 3 = 12000 bytes, so
    // no invocation was lost.
    EXPECT_EQ(total, 4 * 1000 * 3);
}

TEST(DataBuffer, KeepsEveryByteBothWays) {
    EXPECT_EQ(DataBuffer(std::string()).size, 0u);
    EXPECT_EQ(DataBuffer(std::string()).toString(), "");

    // Embedded zeros must count in size and survive toString, so the buffer cannot rely on
    // null-terminated text.
    const std::string withZeros("a\0b\0", 4);
    const DataBuffer fromText(withZeros);
    EXPECT_EQ(fromText.size, 4u);
    EXPECT_EQ(fromText.toString(), withZeros);

    const std::vector<std::uint8_t> bytes{0, 255, 0, 7};
    const DataBuffer fromBytes(bytes);
    EXPECT_EQ(fromBytes.size, 4u);
    EXPECT_EQ(fromBytes.toVector(), bytes);
    EXPECT_EQ(fromBytes.toString(), std::string("\0\xff\0\x07", 4));
}
