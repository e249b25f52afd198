#include "BoundedPool.h"

namespace orvelle::server {

BoundedPool::BoundedPool(unsigned threads, unsigned queueLength)
    : capacity_(threads + queueLength), threads_(threads)
{
}

BoundedPool::~BoundedPool()
{
    join();
}

BoundedPool::Ticket& BoundedPool::Ticket::operator=(Ticket&& o) noexcept
{
    if (this != &o) {
        if (count_)
            count_->fetch_sub(1);
        count_ = std::exchange(o.count_, nullptr);
    }
    return *this;
}

BoundedPool::Ticket::~Ticket()
{
    if (count_)
        count_->fetch_sub(1);
}

BoundedPool::Ticket BoundedPool::tryReserve()
{
    unsigned n = inUse_.load();
    do {
        if (n >= capacity_)
            return {};
    } while (!inUse_.compare_exchange_weak(n, n + 1));
    return Ticket(&inUse_);
}

boost::asio::any_io_executor BoundedPool::executor()
{
    return threads_.get_executor();
}

void BoundedPool::join()
{
    threads_.join();
}

} // namespace orvelle::server
