/*
 * The messages exchanged between the control panel and the neural-network server.
 *
 * Both sides include this header and nothing else for the protocol: the request and
 * notification codes, the field names, the two application signatures and the protocol's
 * tunable constants. Timing values travel as "raw doubles": a B_DOUBLE_TYPE field filled with
 * AddData(name, B_DOUBLE_TYPE, data, 8 * n, true, 1), each item one block of n doubles, read
 * back with FindData(name, B_DOUBLE_TYPE, index, &ptr, &size).
 */
#ifndef SERVICE_PROTOCOL_H
#define SERVICE_PROTOCOL_H

#include <SupportDefs.h>

// Requests, from the application to the server. Each is answered at once with a reply that
// carries a string under FIELD_GET_IT.
constexpr uint32 MSG_LESSON = FourCC("less"); // training request
constexpr uint32 MSG_THINK = FourCC("thin");  // test request

// Notifications, from the server to the application named in FIELD_SIGNATURE_APP.
constexpr uint32 MSG_LEARNING_DONE = FourCC("leok"); // training has finished
constexpr uint32 MSG_SERVER_ERROR = FourCC("boko");  // an error text for the user
constexpr uint32 MSG_THINK_RESULT = FourCC("thok");  // the network's output for a test vector

// Request fields.
constexpr const char* FIELD_LEARNING_RATE = "learning_rate";       // double
constexpr const char* FIELD_MOMENTUM_TERM = "momentum_term";       // double
constexpr const char* FIELD_TOLERANCE = "tolerance";               // double
constexpr const char* FIELD_SIGNATURE_APP = "signature_app";       // string
constexpr const char* FIELD_NEURONS_IN_LAYER = "neurons_in_layer"; // int32, three items
constexpr const char* FIELD_INPUT_VALUES = "input_values";         // raw doubles
constexpr const char* FIELD_OUTPUT_VALUES = "output_values";       // raw doubles, one each
constexpr const char* FIELD_GENERATION = "generation";             // int32, always 0
// int64, optional in either request: the asking window's own number for it, which the server
// copies into the notifications about that request. A request without it is answered as well.
constexpr const char* FIELD_REQUEST_ID = "request_id";

// Reply and notification fields.
constexpr const char* FIELD_GET_IT = "GetIt"; // string, in every reply
// bool, true in the reply to a request the server refused (it then sends MSG_SERVER_ERROR).
constexpr const char* FIELD_REFUSED = "refused";
constexpr const char* FIELD_LEARNING_RESULT = "LearningResult"; // string, MSG_LEARNING_DONE
constexpr const char* FIELD_VELTRANA_ERR = "VeltranaErr";       // string, MSG_SERVER_ERROR
constexpr const char* FIELD_I_THINK = "IThink";                 // double, MSG_THINK_RESULT
constexpr const char* FIELD_INPUT_NEURONS = "Input_Neurons";    // int32, MSG_THINK_RESULT

// Application signatures.
constexpr const char* SERVER_SIGNATURE = "application/x-vnd.Silvaren_Veltrana";
constexpr const char* CLIENT_SIGNATURE = "application/x-vnd.Silvaren_Morvane";
// The team given with the server signature: whichever running application carries it.
constexpr int32 SERVER_TEAM = -1;

// Constants of the protocol.
constexpr double LEARNING_RATE = 0.45;
constexpr double MOMENTUM_TERM = 0.9;
constexpr double TOLERANCE = 0.01;
// Every timing value (int32 microseconds) is divided by this: 1.0 stands for 100 ms.
constexpr double INPUT_SCALE = 100000.0;
// A test output above this accepts the typist.
constexpr double ACCEPTANCE_THRESHOLD = 0.9;

#endif // SERVICE_PROTOCOL_H
