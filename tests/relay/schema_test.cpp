// The Relay schema as it travels: field numbers, wire layout, enums, the oneof and text form.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include "auth.pb.h"
#include "core/relay/relay_text.h"
#include "keypad.pb.h"
#include "messenger.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using WireFormat = google::protobuf::internal::WireFormatLite;

// Reads every (field number, length-delimited text) pair of an encoded message.
std::vector<std::pair<int, std::string>> stringFields(const std::string& bytes) {
    std::vector<std::pair<int, std::string>> out;
    google::protobuf::io::ArrayInputStream raw(bytes.data(), static_cast<int>(bytes.size()));
    google::protobuf::io::CodedInputStream in(&raw);
    for (;;) {
        const uint32_t tag = in.ReadTag();
        if (tag == 0)
            break;
        EXPECT_EQ(WireFormat::GetTagWireType(tag), WireFormat::WIRETYPE_LENGTH_DELIMITED);
        uint32_t len = 0;
        EXPECT_TRUE(in.ReadVarint32(&len));
        std::string s;
        EXPECT_TRUE(in.ReadString(&s, static_cast<int>(len)));
        out.emplace_back(WireFormat::GetTagFieldNumber(tag), s);
    }
    return out;
}

struct FieldSpec {
    const Descriptor* message;
    int number;
    const char* name;
    FieldDescriptor::Type type;
    bool repeated;
    const char* typeName;  // message or enum full name, or "" for scalars
};

TEST(RelaySchema, EveryFieldHasTheAgreedNumberTypeAndName) {
    using T = FieldDescriptor;
    namespace a = veltra::auth;
    namespace k = veltra::keypad;
    namespace m = veltra::messenger;
    const FieldSpec table[] = {
        {a::AuthedHuman::descriptor(), 1, "id", T::TYPE_STRING, false, ""},
        {a::AuthedHuman::descriptor(), 2, "displayName", T::TYPE_STRING, false, ""},
        {a::AuthedHuman::descriptor(), 3, "email", T::TYPE_STRING, false, ""},
        {a::AuthedHuman::descriptor(), 4, "authRole", T::TYPE_ENUM, false, "veltra.auth.AuthRole"},
        {a::AuthedHuman::descriptor(), 5, "isInvited", T::TYPE_BOOL, false, ""},
        {a::AuthedHuman::descriptor(), 6, "clientType", T::TYPE_ENUM, false,
         "veltra.auth.ClientType"},
        {a::RegisterRequest::descriptor(), 1, "email", T::TYPE_STRING, false, ""},
        {a::RegisterRequest::descriptor(), 2, "displayName", T::TYPE_STRING, false, ""},
        {a::SignInRequest::descriptor(), 1, "email", T::TYPE_STRING, false, ""},
        {a::SignInRequest::descriptor(), 2, "clientType", T::TYPE_ENUM, false,
         "veltra.auth.ClientType"},
        {a::SignInVerifyRequest::descriptor(), 1, "email", T::TYPE_STRING, false, ""},
        {a::SignInVerifyRequest::descriptor(), 2, "code", T::TYPE_STRING, false, ""},
        {a::SignInVerifyResponse::descriptor(), 1, "token", T::TYPE_STRING, false, ""},
        {a::SignInVerifyResponse::descriptor(), 2, "role", T::TYPE_ENUM, false,
         "veltra.auth.AuthRole"},
        {a::SignInVerifyResponse::descriptor(), 3, "clientType", T::TYPE_ENUM, false,
         "veltra.auth.ClientType"},
        {a::AuthedHumanResponse::descriptor(), 1, "authedHuman", T::TYPE_MESSAGE, false,
         "veltra.auth.AuthedHuman"},
        {k::GetConfigResponse::descriptor(), 1, "yamlConfig", T::TYPE_STRING, false, ""},
        {k::SaveConfigRequest::descriptor(), 1, "yamlConfig", T::TYPE_STRING, false, ""},
        {m::OutboundMessage::descriptor(), 1, "messageId", T::TYPE_STRING, false, ""},
        {m::OutboundMessage::descriptor(), 2, "toHostname", T::TYPE_STRING, false, ""},
        {m::OutboundMessage::descriptor(), 3, "payload", T::TYPE_STRING, false, ""},
        {m::Message::descriptor(), 1, "messageId", T::TYPE_STRING, false, ""},
        {m::Message::descriptor(), 2, "toHostname", T::TYPE_STRING, false, ""},
        {m::Message::descriptor(), 3, "fromHostname", T::TYPE_STRING, false, ""},
        {m::Message::descriptor(), 4, "payload", T::TYPE_STRING, false, ""},
        {m::InboundMessage::descriptor(), 1, "clientMessage", T::TYPE_MESSAGE, false,
         "veltra.messenger.Message"},
        {m::InboundMessage::descriptor(), 2, "error", T::TYPE_STRING, false, ""},
        {m::InboundMessage::descriptor(), 3, "clientUpdate", T::TYPE_MESSAGE, false,
         "veltra.messenger.ClientStateUpdate"},
        {m::ClientStateUpdate::descriptor(), 1, "type", T::TYPE_ENUM, false,
         "veltra.messenger.UpdateType"},
        {m::ClientStateUpdate::descriptor(), 2, "client", T::TYPE_MESSAGE, false,
         "veltra.messenger.ClientInfo"},
        {m::ClientStateUpdate::descriptor(), 3, "allClients", T::TYPE_MESSAGE, true,
         "veltra.messenger.ClientInfo"},
        {m::ClientInfo::descriptor(), 1, "type", T::TYPE_ENUM, false,
         "veltra.messenger.ClientType"},
        {m::ClientInfo::descriptor(), 2, "hostname", T::TYPE_STRING, false, ""},
        {m::ClientInfo::descriptor(), 3, "connectedAt", T::TYPE_INT64, false, ""},
    };
    std::map<const Descriptor*, int> counted;
    for (const auto& f : table) {
        SCOPED_TRACE(f.message->full_name() + "." + f.name);
        const FieldDescriptor* fd = f.message->FindFieldByNumber(f.number);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->json_name(), f.name);  // lower camel case accessor name
        EXPECT_EQ(fd->type(), f.type);
        EXPECT_EQ(fd->is_repeated(), f.repeated);
        const std::string typeName = fd->message_type() ? fd->message_type()->full_name()
                                     : fd->enum_type()  ? fd->enum_type()->full_name()
                                                        : "";
        EXPECT_EQ(typeName, f.typeName);
        ++counted[f.message];
    }
    // No message has fields beyond the table.
    for (const auto& [d, n] : counted) {
        EXPECT_EQ(d->field_count(), n) << d->full_name();
    }
}

TEST(RelaySchema, MessagesWithoutFieldsAreDistinctAndEncodeToZeroBytes) {
    namespace a = veltra::auth;
    namespace k = veltra::keypad;
    std::vector<std::unique_ptr<google::protobuf::Message>> empties;
    empties.push_back(std::make_unique<a::SignOutRequest>());
    empties.push_back(std::make_unique<a::AuthedHumanRequest>());
    empties.push_back(std::make_unique<k::GetConfigRequest>());
    empties.push_back(std::make_unique<a::RegisterResponse>());
    empties.push_back(std::make_unique<a::SignInResponse>());
    empties.push_back(std::make_unique<a::SignOutResponse>());
    empties.push_back(std::make_unique<k::SaveConfigResponse>());
    std::set<std::string> names;
    for (auto& msg : empties) {
        SCOPED_TRACE(msg->GetTypeName());
        EXPECT_EQ(msg->GetDescriptor()->field_count(), 0);
        EXPECT_EQ(msg->SerializeAsString(), "");
        EXPECT_TRUE(msg->ParseFromString(""));
        names.insert(msg->GetTypeName());
    }
    EXPECT_EQ(names.size(), empties.size());
}

TEST(RelaySchema, HeartbeatRoundTripsAndEmptyHostnameReadsEmpty) {
    veltra::messenger::OutboundMessage out;
    out.set_message_id("1767150000123");
    out.set_to_hostname("");
    out.set_payload("heartbeat");
    veltra::messenger::OutboundMessage back;
    ASSERT_TRUE(back.ParseFromString(out.SerializeAsString()));
    EXPECT_EQ(back.message_id(), "1767150000123");
    EXPECT_EQ(back.to_hostname(), "");
    EXPECT_EQ(back.payload(), "heartbeat");

    // Writing the empty host name or leaving it out gives the same bytes.
    veltra::messenger::OutboundMessage unsetHost;
    unsetHost.set_message_id("1767150000123");
    unsetHost.set_payload("heartbeat");
    EXPECT_EQ(unsetHost.SerializeAsString(), out.SerializeAsString());
    ASSERT_TRUE(back.ParseFromString(unsetHost.SerializeAsString()));
    EXPECT_EQ(back.to_hostname(), "");
}

TEST(RelaySchema, MessageCarriesBodyAtFourAndSenderAtThree) {
    veltra::messenger::Message msg;
    msg.set_message_id("7");
    msg.set_to_hostname("mac");
    msg.set_from_hostname("phone");
    msg.set_payload("{\"type\":\"keypress\"}");
    const auto fields = stringFields(msg.SerializeAsString());
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "7"}, {2, "mac"}, {3, "phone"}, {4, "{\"type\":\"keypress\"}"}};
    EXPECT_EQ(fields, expected);

    // Reading those bytes with the outbound layout would take the sender for the body.
    veltra::messenger::OutboundMessage wrong;
    ASSERT_TRUE(wrong.ParseFromString(msg.SerializeAsString()));
    EXPECT_EQ(wrong.payload(), "phone");

    veltra::messenger::OutboundMessage out;
    out.set_message_id("7");
    out.set_to_hostname("phone");
    out.set_payload("body");
    const std::vector<std::pair<int, std::string>> outExpected = {
        {1, "7"}, {2, "phone"}, {3, "body"}};
    EXPECT_EQ(stringFields(out.SerializeAsString()), outExpected);
}

TEST(RelaySchema, InboundEventIsOneOfThree) {
    using veltra::messenger::InboundMessage;
    InboundMessage none;
    InboundMessage decodedNone;
    ASSERT_TRUE(decodedNone.ParseFromString(none.SerializeAsString()));
    EXPECT_FALSE(decodedNone.has_client_message());
    EXPECT_FALSE(decodedNone.has_error());
    EXPECT_FALSE(decodedNone.has_client_update());
    EXPECT_EQ(decodedNone.event_case(), InboundMessage::EVENT_NOT_SET);

    InboundMessage err;
    err.set_error("no such host");
    InboundMessage decodedErr;
    ASSERT_TRUE(decodedErr.ParseFromString(err.SerializeAsString()));
    EXPECT_TRUE(decodedErr.has_error());
    EXPECT_FALSE(decodedErr.has_client_message());
    EXPECT_FALSE(decodedErr.has_client_update());
    EXPECT_EQ(decodedErr.error(), "no such host");

    // Setting another member clears the previous one.
    InboundMessage both;
    both.set_error("x");
    both.mutable_client_update();
    EXPECT_FALSE(both.has_error());
    EXPECT_TRUE(both.has_client_update());

    // An empty error text is still present.
    InboundMessage emptyErr;
    emptyErr.set_error("");
    InboundMessage decodedEmptyErr;
    ASSERT_TRUE(decodedEmptyErr.ParseFromString(emptyErr.SerializeAsString()));
    EXPECT_TRUE(decodedEmptyErr.has_error());

    // An update with no clients is valid and decodes to an empty list.
    InboundMessage upd;
    upd.mutable_client_update();
    InboundMessage decodedUpd;
    ASSERT_TRUE(decodedUpd.ParseFromString(upd.SerializeAsString()));
    EXPECT_TRUE(decodedUpd.has_client_update());
    EXPECT_EQ(decodedUpd.client_update().all_clients_size(), 0);
}

TEST(RelaySchema, TheTwoClientTypeEnumsNameValueTwoDifferently) {
    EXPECT_EQ(veltra::auth::ClientType_Name(static_cast<veltra::auth::ClientType>(2)),
              "CLIENT_TYPE_DESKHAND");
    EXPECT_EQ(veltra::messenger::ClientType_Name(static_cast<veltra::messenger::ClientType>(2)),
              "CLIENT_TYPE_DAEMON");
    EXPECT_EQ(veltra::auth::CLIENT_TYPE_KEYPAD, 1);
    EXPECT_EQ(veltra::messenger::CLIENT_TYPE_KEYPAD, 1);
    EXPECT_EQ(veltra::auth::AUTH_ROLE_ADMIN, 2);
    EXPECT_EQ(veltra::messenger::UPDATE_TYPE_CLIENT_DISCONNECTED, 2);

    // Value 2 written by a keypad-side encoder reads as this program's own kind.
    veltra::auth::SignInRequest req;
    req.set_client_type(veltra::auth::CLIENT_TYPE_DESKHAND);
    veltra::messenger::ClientInfo info;
    info.set_type(veltra::messenger::CLIENT_TYPE_DAEMON);
    EXPECT_EQ(req.client_type(), 2);
    EXPECT_EQ(info.type(), 2);
}

TEST(RelaySchema, MethodPathsAreTheEightAgreedOnes) {
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> methods = {
        {"veltra.auth.AuthService.Register", "veltra.auth.RegisterRequest",
         "veltra.auth.RegisterResponse", false},
        {"veltra.auth.AuthService.SignIn", "veltra.auth.SignInRequest",
         "veltra.auth.SignInResponse", false},
        {"veltra.auth.AuthService.SignInVerify", "veltra.auth.SignInVerifyRequest",
         "veltra.auth.SignInVerifyResponse", false},
        {"veltra.auth.AuthService.SignOut", "veltra.auth.SignOutRequest",
         "veltra.auth.SignOutResponse", false},
        {"veltra.auth.AuthService.AuthedHuman", "veltra.auth.AuthedHumanRequest",
         "veltra.auth.AuthedHumanResponse", false},
        {"veltra.keypad.KeypadService.GetConfig", "veltra.keypad.GetConfigRequest",
         "veltra.keypad.GetConfigResponse", false},
        {"veltra.keypad.KeypadService.SaveConfig", "veltra.keypad.SaveConfigRequest",
         "veltra.keypad.SaveConfigResponse", false},
        {"veltra.messenger.MessengerService.Stream", "veltra.messenger.OutboundMessage",
         "veltra.messenger.InboundMessage", true},
    };
    for (const auto& [name, in, out, streaming] : methods) {
        SCOPED_TRACE(name);
        const auto* m = pool->FindMethodByName(name);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->input_type()->full_name(), in);
        EXPECT_EQ(m->output_type()->full_name(), out);
        EXPECT_EQ(m->client_streaming(), streaming);
        EXPECT_EQ(m->server_streaming(), streaming);
    }
    EXPECT_EQ(pool->FindServiceByName("veltra.auth.AuthService")->method_count(), 5);
    EXPECT_EQ(pool->FindServiceByName("veltra.keypad.KeypadService")->method_count(), 2);
    EXPECT_EQ(pool->FindServiceByName("veltra.messenger.MessengerService")->method_count(), 1);
}

TEST(RelaySchema, TextFormShowsFieldNamesAndValuesOnOneLine) {
    veltra::messenger::InboundMessage in;
    auto* m = in.mutable_client_message();
    m->set_message_id("42");
    m->set_payload("{\"type\":\"keypress\",\"key\":\"cmd+c\"}");
    const std::string text = deskhand::relayText(in);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("InboundMessage"), std::string::npos);
    EXPECT_NE(text.find("client_message"), std::string::npos);
    EXPECT_NE(text.find("message_id: \"42\""), std::string::npos);
    EXPECT_NE(text.find("payload: \"{\\\"type\\\":\\\"keypress\\\""), std::string::npos);

    EXPECT_EQ(deskhand::relayText(veltra::messenger::InboundMessage()), "InboundMessage { }");

    veltra::messenger::ClientInfo info;
    info.set_hostname("Zoë’s Mac");
    EXPECT_NE(deskhand::relayText(info).find("Zoë’s Mac"), std::string::npos);
}

// The text form is written field by field; it reads as protobuf's own single-line text format
// would print the same message (strings with UTF-8 kept, enums by name, nested messages in
// braces), for every kind of message on the stream.
TEST(RelaySchema, TextFormReadsAsTheSingleLineTextFormat) {
    using namespace veltra::messenger;
    InboundMessage update;
    auto* state = update.mutable_client_update();
    state->set_type(UPDATE_TYPE_CLIENT_CONNECTED);
    state->mutable_client()->set_hostname("phone");
    auto* keypad = state->add_all_clients();
    keypad->set_type(CLIENT_TYPE_KEYPAD);
    keypad->set_hostname("Zoë’s phone");
    keypad->set_connected_at(1767225600123);
    state->add_all_clients()->set_type(CLIENT_TYPE_DAEMON);
    state->add_all_clients();  // an entry with nothing set
    InboundMessage error;
    error.set_error("quota \"exceeded\"\n\tagain \\ it's\x01\x7f");
    InboundMessage command;
    command.mutable_client_message()->set_message_id("42");
    command.mutable_client_message()->set_from_hostname("phone");
    command.mutable_client_message()->set_payload(R"({"type":"type_text","text":"a\"b"})");
    OutboundMessage reply;
    reply.set_message_id("42");
    reply.set_to_hostname("phone");
    reply.set_payload(R"({"success":true})");

    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    printer.SetUseUtf8StringEscaping(true);
    const google::protobuf::Message* messages[] = {&update,  &error,
                                                   &command, &command.client_message(),
                                                   &reply,   &update.client_update().client(),
                                                   keypad};
    for (const auto* message : messages) {
        std::string fields;
        printer.PrintToString(*message, &fields);
        const std::string expected = message->GetDescriptor()->name() + " { " + fields + "}";
        EXPECT_EQ(deskhand::relayText(*message), expected);
    }
    EXPECT_EQ(deskhand::relayText(OutboundMessage()), "OutboundMessage { }");
    EXPECT_EQ(deskhand::relayLogText(reply),
              "OutboundMessage { message_id: \"42\" to_hostname: \"phone\" payload: (16 bytes) }");
}

// The console log's form keeps everything but what the keypad typed: payloads show their size.
TEST(RelaySchema, LogFormShowsPayloadsByTheirSizeOnly) {
    const std::string secret = R"({"type":"type_text","text":"hunter2"})";
    veltra::messenger::InboundMessage in;
    in.mutable_client_message()->set_message_id("42");
    in.mutable_client_message()->set_from_hostname("phone");
    in.mutable_client_message()->set_payload(secret);
    veltra::messenger::OutboundMessage out;
    out.set_to_hostname("phone");
    out.set_payload(secret);
    for (const std::string& text : {deskhand::relayLogText(in), deskhand::relayLogText(out),
                                    deskhand::relayLogText(in.client_message())}) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_NE(text.find("payload: (" + std::to_string(secret.size()) + " bytes)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\"phone\""), std::string::npos) << text;
    }
    EXPECT_NE(deskhand::relayLogText(in).find("message_id: \"42\""), std::string::npos);
}

}  // namespace
