#pragma once
// A Boost.Test precondition for the cases that need a throwaway PostgreSQL cluster: without one, they are
// reported as skipped, with the reason.
#include "Fixtures.h"

#include <boost/test/unit_test.hpp>
#include <iostream>

namespace orvelle::test {

struct PgAvailable
{
    boost::test_tools::assertion_result operator()(boost::unit_test::test_unit_id) const
    {
        if (auto why = PgCluster::unavailableReason()) {
            boost::test_tools::assertion_result r(false);
            r.message() << "SKIPPED PostgreSQL case: " << *why;
            std::cout << "SKIPPED PostgreSQL case: " << *why << std::endl;
            return r;
        }
        return true;
    }
};

} // namespace orvelle::test
