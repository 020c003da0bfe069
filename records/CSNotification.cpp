/*
 * Ties each stored value name of a notification to the member that holds it, so that code walking
 * the two spans can read or write a record without naming its fields; the tables are static, so
 * the spans never dangle.
 */
#include "records/CSNotification.h"

#include <array>

namespace {

using N = CSNotification;

constexpr std::array<CSNotification::TextField, 7> kTexts{{
    {"NN0", &N::description},
    {"NN1", &N::from},
    {"NN1T", &N::to},
    {"NN2", &N::server},
    {"NN3", &N::account},
    {"NN7", &N::subject},
    {"NN8", &N::message},
}};

constexpr std::array<CSNotification::NumberField, 5> kNumbers{{
    {"NN9", &N::when},
    {"NN5", &N::loginKind},
    {"NN6", &N::noTls},
    {"NN10", &N::forceTls},
    {"NN11", &N::tls12Only},
}};

}  // namespace

std::span<const CSNotification::TextField> CSNotification::TextFields() { return kTexts; }
std::span<const CSNotification::NumberField> CSNotification::NumberFields() { return kNumbers; }
