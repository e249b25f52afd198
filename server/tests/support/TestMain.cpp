// The Boost.Test runner and its main(), compiled once for all server tests. Each test file names its module
// (BOOST_TEST_MODULE) and includes only <boost/test/unit_test.hpp>, which defines the suite this main runs.
#include <boost/test/included/unit_test.hpp>
