#include "core/ServiceRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using zelm::ServiceRoot;

namespace {

std::string events;

struct Store {
    Store() { events += "+store "; }
    ~Store() { events += "-store "; }
    static Store &shared()
    {
        return ServiceRoot::current().instance<Store>([] { return std::make_unique<Store>(); });
    }
};

// Built on Store: asks for it while being made, so it goes first at teardown.
struct Service {
    explicit Service(Store &store) : store(store) { events += "+service "; }
    ~Service() { events += "-service "; }
    static Service &shared()
    {
        return ServiceRoot::current().instance<Service>([] { return std::make_unique<Service>(Store::shared()); });
    }
    Store &store;
};

} // namespace

TEST(ServiceRoot, OwnsSharedInstancesAndDestroysThemInReverseOrder)
{
    events.clear();
    {
        ServiceRoot root;
        Service &a = Service::shared();
        Service &b = Service::shared();
        EXPECT_EQ(&a, &b);
        EXPECT_EQ(&a.store, &Store::shared());
    }
    EXPECT_EQ(events, "+store +service -service -store ");
}

TEST(ServiceRoot, NestedRootGivesFreshInstancesAndRestoresTheOuterOne)
{
    events.clear();
    ServiceRoot &outer = ServiceRoot::current();
    Store *outerStore = &Store::shared();
    {
        ServiceRoot inner;
        EXPECT_EQ(&ServiceRoot::current(), &inner);
        EXPECT_NE(&Store::shared(), outerStore);
    }
    EXPECT_EQ(&ServiceRoot::current(), &outer);
    EXPECT_EQ(&Store::shared(), outerStore);
}
