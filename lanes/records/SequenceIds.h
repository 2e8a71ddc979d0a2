#pragma once
// The id rule of the request queues and the worker-id list: the next id is the
// last one plus one, 1 again after `maxId`, skipping every id `isTaken` still
// reports in use, so that two live records (or workers) never share an id.
// Only when every id from 1 to maxId is taken (never in practice) is a taken
// one returned. Pure; any thread.

template <typename IsTaken>
int NextFreeId(int lastId, int maxId, IsTaken isTaken) {
  int id = lastId;
  for (int tries = 0; tries < maxId; ++tries) {
    id = (id >= maxId || id < 0) ? 1 : id + 1;
    if (!isTaken(id)) break;
  }
  return id;
}
