#include <interfaces/handler.h>

#include <boost/signals2/connection.hpp>

#include <utility>

namespace interfaces {
namespace {

class HandlerImpl : public Handler
{
public:
    explicit HandlerImpl(boost::signals2::connection connection) : m_connection(std::move(connection)) {}

    // The scoped connection disconnects on destruction.
    void disconnect() override { m_connection.disconnect(); }

private:
    boost::signals2::scoped_connection m_connection;
};

class CleanupHandler : public Handler
{
public:
    explicit CleanupHandler(std::function<void()> cleanup) : m_cleanup(std::move(cleanup)) {}

    ~CleanupHandler() override
    {
        if (!m_cleanup) return;
        m_cleanup();
    }

    void disconnect() override
    {
        if (!m_cleanup) return;
        // Cleared before the call, so that the function runs once even if it
        // reaches this handler again.
        std::function<void()> cleanup = std::move(m_cleanup);
        m_cleanup = nullptr;
        cleanup();
    }

private:
    std::function<void()> m_cleanup;
};

} // namespace

std::unique_ptr<Handler> MakeHandler(boost::signals2::connection connection)
{
    return std::make_unique<HandlerImpl>(std::move(connection));
}

std::unique_ptr<Handler> MakeHandler(std::function<void()> cleanup)
{
    return std::make_unique<CleanupHandler>(std::move(cleanup));
}

} // namespace interfaces
