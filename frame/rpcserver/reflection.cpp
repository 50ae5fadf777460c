/*
 * Serves the reflection protocol for two package versions from one template. Describe wraps a
 * Reflection object in a service descriptor whose single stream method is Serve. Serve creates a
 * Session that reads a request, has Answer fill a response from the generated descriptor pool or
 * the registrar, writes it and reads again. Lookups that find nothing are answered inside the
 * response and the session goes on, whereas an Error from Answer, Read or Write ends the stream
 * through done.
 */
#include "frame/rpcserver/reflection.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

namespace quarnel::frame::rpc {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// Appends `file` and, after it, every file it depends on, each once.
void AppendFileWithDependencies(const FileDescriptor* file, std::set<const FileDescriptor*>& seen,
                                std::vector<const FileDescriptor*>& out) {
  // Marking the file before descending keeps shared imports single. If a imports b and c, and both
  // import d, the output is a, b, d, c.
  if (!seen.insert(file).second) return;
  out.push_back(file);
  for (int i = 0; i < file->dependency_count(); ++i) {
    AppendFileWithDependencies(file->dependency(i), seen, out);
  }
}

// The protocol's logic over one version's generated types (their layouts are identical).
template <typename Request, typename Response>
class Reflection {
 public:
  explicit Reflection(const chain::ServiceRegistrar& registrar) : registrar_(registrar) {}

  // Fills `resp` for `req`; an error ends the stream.
  Error Answer(const Request& req, Response* resp) const {
    const DescriptorPool* pool = DescriptorPool::generated_pool();
    // The host and the request are echoed before the question is examined, so not-found responses
    // carry them too.
    resp->set_valid_host(req.host());
    *resp->mutable_original_request() = req;
    switch (req.message_request_case()) {
      case Request::kFileByFilename:
        AnswerFile(pool->FindFileByName(req.file_by_filename()),
                   "file not found: " + req.file_by_filename(), resp);
        return {};
      case Request::kFileContainingSymbol:
        AnswerFile(pool->FindFileContainingSymbol(req.file_containing_symbol()),
                   "symbol not found: " + req.file_containing_symbol(), resp);
        return {};
      case Request::kFileContainingExtension: {
        const auto& ext = req.file_containing_extension();
        const auto* type = pool->FindMessageTypeByName(ext.containing_type());
        // An unknown type and an unknown extension number both end as a null field and get the
        // same not-found answer. When found, the file sent is the one declaring the extension,
        // which may differ from the file of the extended type.
        const auto* field =
            type ? pool->FindExtensionByNumber(type, ext.extension_number()) : nullptr;
        AnswerFile(field ? field->file() : nullptr,
                   "extension not found: " + ext.containing_type() + " " +
                       std::to_string(ext.extension_number()),
                   resp);
        return {};
      }
      case Request::kAllExtensionNumbersOfType: {
        const auto* type = pool->FindMessageTypeByName(req.all_extension_numbers_of_type());
        if (!type) {
          NotFound("type not found: " + req.all_extension_numbers_of_type(), resp);
          return {};
        }
        std::vector<const google::protobuf::FieldDescriptor*> extensions;
        pool->FindAllExtensions(type, &extensions);
        // Taking the mutable sub-message selects this kind of response even if no number is added,
        // so a known type without extensions gets an empty list and not an error.
        auto* numbers = resp->mutable_all_extension_numbers_response();
        numbers->set_base_type_name(type->full_name());
        for (const auto* e : extensions) numbers->add_extension_number(e->number());
        return {};
      }
      case Request::kListServices: {
        auto* list = resp->mutable_list_services_response();
        for (const auto& name : registrar_.ServiceNames()) list->add_service()->set_name(name);
        return {};
      }
      // This also covers a request with no question set. The caller of Answer drops the partly
      // filled response and ends the stream with this status.
      default:
        return Error::Status(Code::kInvalidArgument,
                             "invalid MessageRequest: " + req.ShortDebugString());
    }
  }

  void Serve(const chain::ServerStreamPtr& stream, chain::StreamDone done) const {
    // The session keeps a plain pointer to this object, so the service must outlive its streams.
    // The session itself is kept alive by the read callback that captures it.
    auto session = std::make_shared<Session>(Session{this, stream, std::move(done), {}});
    Session::ReadNext(session);
  }

 private:
  // One stream: read a request, answer it, read the next, until the caller half-closes.
  struct Session {
    const Reflection* service;
    chain::ServerStreamPtr stream;
    chain::StreamDone done;
    // One buffer is enough because the next read starts only after the current request has been
    // answered and written.
    Request request;

    static void ReadNext(const std::shared_ptr<Session>& self) {
      self->stream->Read(&self->request, [self](bool got, Error err) {
        if (!got) {
          // The same call also passes on a read failure, in which case the error is not empty.
          self->done(std::move(err));  // empty at the end of the caller's stream
          return;
        }
        Response resp;
        // Each round uses a fresh response, so no field of an earlier answer can leak into this
        // one.
        if (Error failed = self->service->Answer(self->request, &resp)) {
          self->done(std::move(failed));
          return;
        }
        if (Error failed = self->stream->Write(resp)) {
          self->done(std::move(failed));
          return;
        }
        ReadNext(self);
      });
    }
  };

  // Reports a failed lookup as data in the response: the gRPC code goes in as a number, 5 for not
  // found, and the stream's own status is untouched.
  static void NotFound(const std::string& message, Response* resp) {
    auto* error = resp->mutable_error_response();
    error->set_error_code(static_cast<int>(Code::kNotFound));
    error->set_error_message(message);
  }

  static void AnswerFile(const FileDescriptor* file, const std::string& not_found, Response* resp) {
    if (!file) {
      NotFound(not_found, resp);
      return;
    }
    // The set lives for one answer only, so every response is complete by itself, even if an
    // earlier one on the stream already sent the same files.
    std::set<const FileDescriptor*> seen;
    std::vector<const FileDescriptor*> files;
    AppendFileWithDependencies(file, seen, files);
    auto* out = resp->mutable_file_descriptor_response();
    for (const FileDescriptor* f : files) {
      google::protobuf::FileDescriptorProto proto;
      f->CopyTo(&proto);
      f->CopyJsonNameTo(&proto);  // as protoc writes descriptors: every field's JSON name
      // Each file goes out as its own serialized FileDescriptorProto, in the order collected, with
      // the requested file first.
      proto.SerializeToString(out->add_file_descriptor_proto());
    }
  }

  const chain::ServiceRegistrar& registrar_;
};

// Request and Response must come from the same protocol version as the service name and file path,
// since nothing here checks that they match. The object is const and holds no stream state, so all
// streams can share it.
template <typename Request, typename Response>
chain::ServiceDesc Describe(const std::string& service_name, const std::string& file,
                            const chain::ServiceRegistrar& registrar) {
  using Service = Reflection<Request, Response>;
  return chain::ServiceBuilder<const Service>(service_name,
                                              std::make_shared<const Service>(registrar))
      .Stream("ServerReflectionInfo", /*client_streams=*/true, /*server_streams=*/true,
              &Service::Serve)
      .Build(file);
}

}  // namespace

// The service name given here forms part of the method path that callers use, so clients of this
// package version reach only this descriptor.
chain::ServiceDesc ReflectionV1AlphaServiceDesc(const chain::ServiceRegistrar& registrar) {
  namespace v1alpha = grpc::reflection::v1alpha;
  return Describe<v1alpha::ServerReflectionRequest, v1alpha::ServerReflectionResponse>(
      "grpc.reflection.v1alpha.ServerReflection", "grpc/reflection/v1alpha/reflection.proto",
      registrar);
}

// Its name differs from the v1alpha one, so both descriptors can be registered side by side with
// the same registrar.
chain::ServiceDesc ReflectionV1ServiceDesc(const chain::ServiceRegistrar& registrar) {
  namespace v1 = grpc::reflection::v1;
  return Describe<v1::ServerReflectionRequest, v1::ServerReflectionResponse>(
      "grpc.reflection.v1.ServerReflection", "grpc/reflection/v1/reflection.proto", registrar);
}

}  // namespace quarnel::frame::rpc
