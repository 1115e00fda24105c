// The cluster helper compiled into this suite: the support library also carries the service
// binary's black-box harness, which these client tests have no use for.
#include "../support/pg_cluster.cpp"
