// What the Linux front ends say when the instrument's port will not open: which port, why, and what to do.
#pragma once

#include <string>

#include "platform/posix/termios_driver.h"

// One line saying which port failed, why, and what to do about it; empty when there is nothing to add.
std::string OpenFailureAdvice(const PortOpenFailure& failure);
