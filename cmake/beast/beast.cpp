// Boost.Beast's compiled part, built once here (BOOST_BEAST_SEPARATE_COMPILATION).
#include <boost/beast/src.hpp>
