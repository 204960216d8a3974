// The hand-over of composed mails to the queues (webmail/send_handover.cpp); CGI::MakeRealSendFile
// is the request's, HandOverKeptMail the clean-ups' (registered by app/main.cpp).
#pragma once

#include <cstdint>

// A pair kept in TEMPDIR send/ under `index`: 1 when it is a composed mail (its head's kind W or
// M), with `handover` set now handed over (or kept, logged); 0 when it is not one.
int HandOverKeptMail(int32_t index, int handover);
