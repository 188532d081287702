// Boost.Asio's compiled part (with its TLS layer), built once here instead of inline in every
// file that uses it; everything that uses Asio links murvel_beast, which defines
// BOOST_ASIO_SEPARATE_COMPILATION for them.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
