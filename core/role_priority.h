// The scheduling priority of the roles that every mail waits on several times: the main role
// (the lock table) and FREE (the mail indexes) answer a request within microseconds only if the
// scheduler runs them ahead of the busy connection children. Best effort: without the privilege
// to raise it, a role runs as it was started.
#pragma once

// Nice steps the control roles ask for above the priority the server was started with.
constexpr int kControlRoleBoost = 10;

// Raises the calling role's priority by kControlRoleBoost (remembering the one it had).
void RaiseControlRolePriority();
// In a process the main role starts: back to the priority the server was started with.
void RestoreStartPriority();
