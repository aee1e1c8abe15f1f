#pragma once

#include <cstdint>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

namespace varnolink {

// A request body type that counts and drops the bytes. The inspector's routes ignore request
// bodies, so a connection never holds more than its read buffer, whatever a client sends.
struct DiscardBody {
    using value_type = std::uint64_t;  // bytes seen

    struct reader {
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& seen) : seen_(seen) {}

        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) {
            seen_ = 0;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            const std::size_t n = boost::asio::buffer_size(buffers);
            seen_ += n;
            ec = {};
            return n;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& seen_;
    };
};

}  // namespace varnolink
