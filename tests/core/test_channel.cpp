/*
 * Checks how a channel delivers and ends: values arrive in order, and each side learns that the
 * other is gone, by nullopt on receive or false on send.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/channel.h"

TEST(Channel, DeliversInOrderAndClosesWithLastSender) {
    auto [tx, rx] = make_channel<int>();
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt);  // every sender gone
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(Channel, CopiedSendersKeepItOpen) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> copy = tx;
    tx.reset();
    EXPECT_FALSE(rx.closed());
    EXPECT_TRUE(copy.send(7));
    copy.reset();
    // The 7 was sent before the last sender went, and it still arrives; the next receive gives
    // nullopt.
    EXPECT_EQ(rx.recv(), 7);
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(10)), std::nullopt);
    EXPECT_TRUE(rx.closed());
}
