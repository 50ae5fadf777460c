// The standard gRPC server reflection services, grpc.reflection.v1alpha.ServerReflection
// and grpc.reflection.v1.ServerReflection (the same protocol under two package names).
//
// Both answer from the process's generated descriptor pool: the names of the services
// registered with `registrar` (asked at each request, so services registered after
// reflection are listed too), and each file by name, by a symbol it defines or by an
// extension, always with its transitive dependencies, the requested file first. A request
// that names nothing known gets an error response 5 NOT_FOUND and the stream stays open;
// a request without any question ends the stream with 3 INVALID_ARGUMENT.
//
// They are described like any other service, so their streams pass the server's stream
// chain. The registrar must outlive the services (the server registers them on itself).
#pragma once

#include "frame/chain/service_desc.h"

namespace quarnel::frame::rpc {

chain::ServiceDesc ReflectionV1AlphaServiceDesc(const chain::ServiceRegistrar& registrar);
chain::ServiceDesc ReflectionV1ServiceDesc(const chain::ServiceRegistrar& registrar);

}  // namespace quarnel::frame::rpc
