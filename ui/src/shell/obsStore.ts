import { create } from 'zustand';

export interface OBSStore {
  connected: boolean;
  connecting: boolean;
  host: string;
  port: number;
  password: string;
  isStreaming: boolean;
  isRecording: boolean;
  setConnected(flag: boolean): void;
  setConnecting(flag: boolean): void;
  setStreamingStatus(flag: boolean): void;
  setRecordingStatus(flag: boolean): void;
}

export const useOBSStore = create<OBSStore>()((set) => ({
  connected: false,
  connecting: false,
  host: 'localhost',
  port: 4455,
  password: '',
  isStreaming: false,
  isRecording: false,
  setConnected: (flag) => set({ connected: flag, connecting: false }),
  setConnecting: (flag) => set({ connecting: flag }),
  setStreamingStatus: (flag) => set({ isStreaming: flag }),
  setRecordingStatus: (flag) => set({ isRecording: flag }),
}));
