#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <utility>

namespace orvelle::server {

// A fixed set of threads with a bounded queue in front of them. A caller first takes a Ticket; when every
// thread is busy and the queue is full there is none, and the caller answers "busy" at once instead of
// waiting. A ticket holds its place until it is destroyed, so it travels with the job onto the pool.
class BoundedPool
{
public:
    BoundedPool(unsigned threads, unsigned queueLength);
    ~BoundedPool();

    class Ticket
    {
    public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
        Ticket& operator=(Ticket&& o) noexcept;
        ~Ticket();
        explicit operator bool() const { return count_ != nullptr; }

    private:
        friend class BoundedPool;
        explicit Ticket(std::atomic<unsigned>* count) : count_(count) {}
        std::atomic<unsigned>* count_ = nullptr;
    };

    // A place for one job (running or queued), or an empty ticket when there is no room.
    Ticket tryReserve();
    boost::asio::any_io_executor executor();
    // Waits for the jobs already posted, then ends the threads.
    void join();

private:
    unsigned capacity_;
    std::atomic<unsigned> inUse_{0};
    boost::asio::thread_pool threads_;
};

} // namespace orvelle::server
