// The pop-out window's page: the unified chat in dark mode, read from the
// back end on the chat page's schedule (no event listener: other windows get
// no framework functions).
import { useEffect, useRef } from 'react';
import { invoke } from '../shell/bridge';
import { appendChatLines, nextPollDelay, POLL_START_MS, type ChatLine, type ChatLook } from './chatRender';

interface OverlayData { messages: ChatLine[]; settings: ChatLook }

export function ChatPopout() {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    document.body.classList.remove('light-mode');
    const seen = new Set<string>();
    let delay = POLL_START_MS;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let alive = true;
    const poll = async () => {
      let brought = false;
      try {
        const data = await invoke<OverlayData>('get_chat_overlay_data', {});
        if (list.current && data && Array.isArray(data.messages))
          brought = appendChatLines(list.current, data.messages, data.settings ?? {}, seen);
      } catch (err) {
        console.error('Could not read chat:', err);
      }
      if (!alive) return;
      delay = nextPollDelay(delay, brought);
      timer = setTimeout(poll, delay);
      // How many polls finished: lets a test step the clock poll by poll.
      if (list.current) list.current.dataset.polls = String(Number(list.current.dataset.polls ?? 0) + 1);
    };
    timer = setTimeout(poll, 0);
    return () => { alive = false; clearTimeout(timer); };
  }, []);
  return <div className="chat-popout" data-testid="chat-popout" ref={list} />;
}
