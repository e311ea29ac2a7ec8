// What the engine's choice asks of the process and its system.
#pragma once

namespace bomscan {

/// True while standard input, output and error are all open.
bool StandardStreamsOpen();

/// True where a process that the run orphans becomes its child again: the run is the first
/// process of a PID namespace, or a subreaper.
bool OrphansComeBack();

/// Keeps the children that the run makes for it to await: a SIGCHLD that the parent left ignored
/// across exec would have the kernel reap them unseen.
void KeepChildrenToAwait();

/// Gives the calling thread a table of descriptors of its own, where the system allows it, so
/// that its opens and closes wait for no lock that another thread's take; the descriptors open
/// now stay open in it until the thread ends.
void UseOwnDescriptorTable();

/// The descriptors that the process may still open before its table is full.
unsigned SpareDescriptors();

/// Raises the process's limit of descriptors as far as it may go.
void RaiseDescriptorLimit();

/// The processors that this process may run on; at least 1.
unsigned UsableProcessors();

/// Of the processors that this process may run on, those that no other runnable task holds
/// now, as far as the system tells; at least 1.
unsigned IdleProcessors();

}  // namespace bomscan
